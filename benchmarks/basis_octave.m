% The same computation as wavebasis, in Octave: what a user would write instead.
f = fopen ('shape.tmp', 'rb');
counts = fread (f, 2, 'uint16');
x = single (fread (f, [counts(2) counts(1)], 'int16=>single'))';
fclose (f);
x = x ./ single (sqrt (sum (double (x) .^ 2, 2)));
c = (x' * x) / single (counts(1));
[v, d] = eig (c);
[~, order] = sort (diag (d), 'descend');
top = v(:, order(1:2));
f = fopen ('basis.dat', 'w');
fprintf (f, '\n%6.4f\t%6.4f\t', top');
fclose (f);
