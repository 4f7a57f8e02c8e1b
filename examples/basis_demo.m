## basis_demo: wavebasis from Octave, end to end, both ways.
##
## Makes a set of synthetic spike waveforms of three shapes (random
## amplitudes and noise). The file route: writes them to "shape.tmp", runs
## the wavebasis program on them and reads "basis.dat". In process: calls
## wavebasis(W), the MEX function, which gives the same basis at full single
## precision, and the eigenvalues. Then projects every waveform on the two
## basis vectors and saves the picture "basis_demo.png": the waveforms and
## the basis vectors on the left, the waveforms as points in the plane of the
## two projections on the right, where the three shapes show as clusters.
##
## Run it in an empty folder, with the program on the PATH or named by the
## environment variable WAVEBASIS, and the MEX function on Octave's path (where
## the octave-wavebasis package puts it) or in the folder named by
## WAVEBASIS_MEX:
##     octave-cli basis_demo.m
## It ends with an error if the two routes disagree or the shapes do not
## come out as separate clusters.

tool = getenv ('WAVEBASIS');
if (isempty (tool))
  tool = 'wavebasis';
endif
if (! isempty (getenv ('WAVEBASIS_MEX')))
  addpath (getenv ('WAVEBASIS_MEX'));
endif

## Three spike shapes, sampled at 48 points.
M = 48;
N = 900;
t = (0:M-1)';
g = @(c, w) exp (-((t - c) / w) .^ 2);
shapes = [g(14, 2.5) - 0.35 * g(20, 4), ...
          -g(16, 4) + 0.3 * g(26, 5), ...
          0.7 * g(26, 4) - 0.7 * g(33, 4)];
names = {'shape 1', 'shape 2', 'shape 3'};

rand ('seed', 7);
randn ('seed', 7);
label = ceil (3 * rand (N, 1));
amplitude = 2000 + 6000 * rand (N, 1);
W = round (amplitude .* shapes(:, label)' + 200 * randn (N, M));

## shape.tmp: the two counts, then the samples waveform by waveform, int16.
## A count is 16 bits: fwrite would write 70000 as 65535 without a word.
if (N > 65535 || M > 65535)
  error ('shape.tmp counts at most 65535 waveforms and samples: use wavebasis (W)');
endif
f = fopen ('shape.tmp', 'wb');
fwrite (f, [N M], 'uint16');
fwrite (f, W', 'int16');
fclose (f);

[status, output] = system (['"' tool '"']);
if (status != 0)
  error ('wavebasis failed (status %d): %s', status, output);
endif

## basis.dat: an empty first line, then one line per sample with two
## tab-terminated numbers; load reads it as an M x 2 matrix.
file_B = load ('basis.dat');
if (! isequal (size (file_B), [M 2]))
  error ('basis.dat holds a %d x %d matrix, not %d x 2', rows (file_B), columns (file_B), M);
endif

## In process: the same computation, no files, every digit, and how much of
## the energy the two vectors hold.
[B, lambda] = wavebasis (int16 (W));
if (! strcmp (sprintf ('\n%6.4f\t%6.4f\t', B'), strrep (fileread ('basis.dat'), "\r", '')))
  error ('wavebasis(W) and basis.dat differ');  % but for Windows' line ends
endif
printf ('the two basis vectors hold %.1f%% of the energy\n', 100 * sum (lambda(1:2)));
if (abs (norm (B(:, 1)) - 1) > 1e-3 || abs (norm (B(:, 2)) - 1) > 1e-3 || abs (B(:, 1)' * B(:, 2)) > 1e-3)
  error ('the basis vectors are not orthonormal');
endif

## Each waveform scaled to unit energy, as wavebasis does, then projected:
## its two scores.
U = W ./ sqrt (sum (W .^ 2, 2));
P = U * B;

## Every waveform must lie closer to the centre of its own shape than to any other.
centres = zeros (3, 2);
for k = 1:3
  centres(k, :) = mean (P(label == k, :), 1);
endfor
distance = zeros (N, 3);
for k = 1:3
  distance(:, k) = sum ((P - centres(k, :)) .^ 2, 2);
endfor
[~, nearest] = min (distance, [], 2);
misplaced = sum (nearest != label);
printf ('%d waveforms of %d samples; %d closer to another shape''s centre than to their own\n', N, M, misplaced);

## The picture. On a desktop, Octave's own toolkit draws it in a window
## (it cannot print a hidden figure); without a display, gnuplot draws it
## unseen.
colours = [0.85 0.33 0.10; 0.00 0.45 0.74; 0.47 0.67 0.19];
if (isempty (getenv ('DISPLAY')) && isempty (getenv ('WAYLAND_DISPLAY'))
    && any (strcmp (available_graphics_toolkits (), 'gnuplot')))
  warning ('off', 'Octave:gnuplot-graphics');
  ## gnuplot without a locale warns that it cannot convert a degree sign.
  if (isempty (getenv ('LANG')) && isempty (getenv ('LC_ALL')))
    setenv ('LANG', 'C.UTF-8');
  endif
  graphics_toolkit ('gnuplot');
  h = figure ('visible', 'off', 'position', [0 0 1000 420]);
else
  h = figure ('position', [0 0 1000 420]);
endif
subplot (1, 2, 1);
hold on;
for k = 1:3
  plot (t, U(find (label == k, 40), :)', 'color', 0.35 + 0.65 * colours(k, :));
endfor
plot (t, B(:, 1), 'k-', 'linewidth', 3);
plot (t, B(:, 2), '-', 'color', [0.5 0 0.5], 'linewidth', 3);
hold off;
xlabel ('sample');
title ('waveforms (unit energy); basis vectors 1 (black) and 2 (purple)');
subplot (1, 2, 2);
hold on;
for k = 1:3
  plot (P(label == k, 1), P(label == k, 2), '.', 'color', colours(k, :), 'markersize', 8);
endfor
hold off;
legend (names, 'location', 'northeastoutside');
xlabel ('projection on basis vector 1');
ylabel ('projection on basis vector 2');
title ('waveforms in the plane of the basis');
print (h, 'basis_demo.png', '-dpng', '-r80');
close (h);

if (misplaced > 0)
  error ('the projections do not separate the shapes');
endif
