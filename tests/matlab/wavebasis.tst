## wavebasis(W) against the wavebasis program, and its errors. Run with the
## installed MEX file on the path and in the environment WAVEBASIS_TOOL (the
## program), SHAPEGEN (examples/shapegen) and BOARD_TEST_DIR (this folder).

## The program's basis.dat for the waveforms in the rows of W (int16, at most
## 65535 rows), run in a folder of its own.
%!function text = tool_basis (W, option)
%!  if (nargin < 2)
%!    option = '';
%!  endif
%!  dir = tempname ();
%!  mkdir (dir);
%!  unwind_protect
%!    f = fopen (fullfile (dir, 'shape.tmp'), 'wb');
%!    fwrite (f, size (W), 'uint16');
%!    fwrite (f, W', 'int16');
%!    fclose (f);
%!    [status, out] = system (sprintf ('cd "%s" && "%s" %s', dir, getenv ('WAVEBASIS_TOOL'), option));
%!    assert (status, 0, out);
%!    text = fileread (fullfile (dir, 'basis.dat'));
%!  unwind_protect_cleanup
%!    confirm_recursive_rmdir (false, 'local');
%!    rmdir (dir, 's');
%!  end_unwind_protect
%!endfunction

## The waveforms of a shape file.
%!function W = shape_file (file)
%!  f = fopen (file, 'rb');
%!  counts = fread (f, 2, 'uint16');
%!  W = int16 (fread (f, [counts(2), counts(1)], 'int16')');
%!  fclose (f);
%!endfunction

## The bundled example, as examples/shapegen makes it.
%!function W = example_set ()
%!  dir = tempname ();
%!  mkdir (dir);
%!  file = fullfile (dir, 'shape.tmp');
%!  [status, out] = system (sprintf ('"%s" 300 32 7 "%s"', getenv ('SHAPEGEN'), file));
%!  assert (status, 0, out);
%!  W = shape_file (file);
%!  confirm_recursive_rmdir (false, 'local');
%!  rmdir (dir, 's');
%!endfunction

## N waveforms of M samples: three shapes at random amplitudes, plus noise,
## so that the leading eigenvalues stand apart.
%!function W = shapes (n, m, seed)
%!  randn ('state', seed);
%!  rand ('state', seed);
%!  t = linspace (0, 1, m);
%!  S = [exp(-((t - 0.3) / 0.05) .^ 2); -exp(-((t - 0.5) / 0.1) .^ 2); sin(6 * pi * t) .* (t > 0.6)];
%!  k = randi (3, n, 1);
%!  W = (500 + 3000 * rand (n, 1)) .* S(k, :) + 100 * randn (n, m);
%!endfunction

## Every eigenpair of the correlation of W's rows at unit energy, computed
## in double by eig from the single-precision rows, decreasing.
%!function [V, d] = eig_reference (W)
%!  X = double (single (W));
%!  X = double (single (X ./ sqrt (sum (X .^ 2, 2))));
%!  [V, D] = eig (X' * X / rows (X));
%!  [d, order] = sort (diag (D), 'descend');
%!  V = V(:, order);
%!endfunction

## The program's bytes, for inputs of many shapes and sizes, orders near the
## solver's blocks (16 columns, 32 rows) and its schedules among them.
%!test
%! golden = fullfile (getenv ('BOARD_TEST_DIR'), '..', 'wavebasis', 'golden');
%! randn ('state', 42);
%! rand ('state', 42);
%! extreme = int16 (32767 * sign (randn (200, 48)));
%! extreme(extreme < 0) = -32768;
%! sets = {'the bundled example', example_set();
%!         'golden small', shape_file(fullfile(golden, 'small.shape'));
%!         'golden twelve', shape_file(fullfile(golden, 'twelve.shape'));
%!         'golden twenty', shape_file(fullfile(golden, 'twenty.shape'));
%!         'one waveform of 2', int16([3 -4]);
%!         '2 x 3', int16([1 2 3; -3 0 7]);
%!         '7 x 16', int16(round(1000 * randn(7, 16)));
%!         '9 x 17', int16(round(1000 * randn(9, 17)));
%!         '300 x 31', int16(round(shapes(300, 31, 1)));
%!         '300 x 32', int16(round(shapes(300, 32, 2)));
%!         '300 x 33', int16(round(shapes(300, 33, 3)));
%!         '1000 x 64 noise', int16(round(3000 * randn(1000, 64)));
%!         '2000 x 257', int16(round(shapes(2000, 257, 4)));
%!         '60 x 320', int16(round(shapes(60, 320, 5)));
%!         '40 x 353', int16(round(shapes(40, 353, 6)));
%!         '20000 x 48', int16(round(shapes(20000, 48, 7)));
%!         'extremes -32768 and 32767', extreme;
%!         'one sample at -32768', int16([zeros(1, 9) -32768 zeros(1, 5)]);
%!         'every waveform the same', repmat(int16(32767), 50, 24)};
%! warning ('off', 'wavebasis:moreSamplesThanWaveforms', 'local');  # the sets with few rows
%! for k = 1:rows (sets)
%!   W = sets{k, 2};
%!   [B, lambda] = wavebasis (W);
%!   m = columns (W);
%!   assert (isequal (size (B), [m, 2]), sets{k, 1});
%!   assert (isequal (size (lambda), [m, 1]), sets{k, 1});
%!   assert (isa (B, 'double') && isequal (double (single (B)), B), sets{k, 1});
%!   assert (strcmp (sprintf ('\n%6.4f\t%6.4f\t', B'), tool_basis (W)), sets{k, 1});
%!   assert (all (diff (lambda) <= 0), sets{k, 1});
%!   assert (abs (sum (lambda) - 1) < 1e-5, sets{k, 1});
%!   assert (isequal (wavebasis (W), B), sets{k, 1});  % one output alone
%! endfor

## Fewer rows than columns, as samples x waveforms would be: a warning with
## an identifier, raised before any work (made an error, it comes before the
## error of the data), and the rows taken as the waveforms.
%!test
%! id = 'wavebasis:moreSamplesThanWaveforms';  # Octave puts 'wavebasis: ' before the message
%! W = int16 (round (1000 * randn (3, 8)));
%! lastwarn ('');
%! B = wavebasis (W);
%! [msg, got] = lastwarn ();
%! assert (got, id);
%! assert (msg, ['wavebasis: W has fewer rows than columns: its 3 rows are taken as waveforms of 8 samples.' ...
%!               ' If W holds one waveform per column, call wavebasis(W.'').']);
%! assert (size (B), [8 2]);
%! for ok = {W', int16(round (1000 * randn (8, 8)))}  # more rows, or as many
%!   lastwarn ('');
%!   wavebasis (ok{1});
%!   assert (lastwarn (), '');
%! endfor
%! warning ('error', id, 'local');
%! W(2, :) = 0;  # no energy: an error the work would raise
%! try
%!   wavebasis (W);
%!   error ('no error');
%! catch err
%!   assert (err.identifier, id);
%! end_try_catch
%! warning ('off', id, 'local');  # silenced
%! lastwarn ('');
%! W(2, :) = 1;
%! wavebasis (W);
%! assert (lastwarn (), '');

## Beyond the shape file's 65535 waveforms, and waveforms held as doubles
## (not rounded: values under 1), against eig.
%!test
%! sets = {'70000 x 48 int16', int16(round (shapes (70000, 48, 8)));
%!         '3000 x 64 double, microvolts', shapes(3000, 64, 9) / 1e4;
%!         '3000 x 40 single', single(shapes (3000, 40, 10))};
%! for k = 1:rows (sets)
%!   W = sets{k, 2};
%!   [B, lambda] = wavebasis (W);
%!   [V, d] = eig_reference (W);
%!   % Each sum of N single-precision terms is off by some sqrt (N) roundings.
%!   tol = 4 * sqrt (rows (W)) * eps ('single');
%!   assert (lambda, d, tol);
%!   assert (abs (sum (B .* V(:, 1:2))), [1 1], tol);  % the same vectors, up to their signs
%! endfor
%! W = sets{2, 2};
%! assert (isequal (wavebasis (W), wavebasis (single (W))));

## K vectors, by either solver: the exact one's are its columns, the fast
## one's the same vectors and eigenvalues, the largest component of each
## positive, and for K = 2 what the program prints with --fast.
%!test
%! sets = {'2000 x 257', int16(round(shapes(2000, 257, 4)));
%!         '60 x 320', int16(round(shapes(60, 320, 5)));
%!         '500 x 40 double', shapes(500, 40, 13)};
%! for k = 1:rows (sets)
%!   W = sets{k, 2};
%!   m = columns (W);
%!   [B, lambda] = wavebasis (W);
%!   assert (isequal (wavebasis (W, 2), B), sets{k, 1});
%!   assert (isequal (wavebasis (W, 2, 'Solver', 'exact'), B), sets{k, 1});
%!   [B5, lambda5] = wavebasis (W, 5);
%!   assert (isequal (B5(:, 1:2), B) && isequal (lambda5, lambda) && isequal (size (B5), [m, 5]), sets{k, 1});
%!   [V, d] = eig_reference (W);
%!   [F, f] = wavebasis (W, 3, 'Solver', 'fast');
%!   assert (isequal (size (F), [m, 3]) && isequal (size (f), [3, 1]), sets{k, 1});
%!   assert (f, d(1:3), 1e-6);
%!   assert (abs (sum (F .* V(:, 1:3))), [1 1 1], 1e-6);
%!   for p = 1:3
%!     [~, largest] = max (abs (F(:, p)));
%!     assert (F(largest, p) > 0, sets{k, 1});
%!   endfor
%!   F2 = wavebasis (W, 'solver', 'FAST');
%!   assert (isequal (F2, wavebasis (W, 2, 'Solver', 'fast')), sets{k, 1});
%!   assert (F2, F(:, 1:2), 1e-6);  % a block of another size: other roundings
%!   if (isa (W, 'int16'))
%!     assert (strcmp (sprintf ('\n%6.4f\t%6.4f\t', F2'), tool_basis (W, '--fast')), sets{k, 1});
%!   endif
%! endfor

## Every error, with its identifier and, where it names one, the waveform.
%!test
%! zero_row = int16 ([1 2; 0 0; 3 4]);
%! errors = {'wavebasis ()', 'wavebasis:nargin', 'One input required';
%!           'wavebasis (ones (3), 1, ''Solver'', ''fast'', 5)', 'wavebasis:nargin', 'Too many inputs';
%!           'wavebasis (ones (3), 0)', 'wavebasis:count', 'K must be a whole number from 1';
%!           'wavebasis (ones (3), 4)', 'wavebasis:count', 'K must be a whole number from 1';
%!           'wavebasis (ones (3), 1.5)', 'wavebasis:count', 'K must be a whole number from 1';
%!           'wavebasis (ones (3), [1 2])', 'wavebasis:count', 'K must be a whole number from 1';
%!           'wavebasis (ones (3), NaN)', 'wavebasis:count', 'K must be a whole number from 1';
%!           'wavebasis (ones (3), 2, ''Solver'')', 'wavebasis:options', 'name-value pairs';
%!           'wavebasis (ones (3), ''fast'')', 'wavebasis:options', 'name-value pairs';
%!           'wavebasis (ones (3), ''Method'', ''fast'')', 'wavebasis:options', 'Unknown option';
%!           'wavebasis (ones (3), ''Solver'', ''slow'')', 'wavebasis:solver', 'must be ''exact'' or ''fast''';
%!           'wavebasis (ones (3), 2, ''Solver'', 3)', 'wavebasis:solver', 'must be ''exact'' or ''fast''';
%!           '[a, b, c] = wavebasis (ones (2))', 'wavebasis:nargout', 'Too many output arguments';
%!           'wavebasis (''ab'')', 'wavebasis:type', 'must be an int16, single or double';
%!           'wavebasis (true (2))', 'wavebasis:type', 'must be an int16, single or double';
%!           'wavebasis (int32 (ones (2)))', 'wavebasis:type', 'must be an int16, single or double';
%!           'wavebasis ({1, 2})', 'wavebasis:type', 'must be an int16, single or double';
%!           'wavebasis (complex (ones (2), 1))', 'wavebasis:complex', 'must be real';
%!           'wavebasis (complex (int16 (ones (2)), 1))', 'wavebasis:complex', 'must be real';
%!           'wavebasis (sparse (ones (2)))', 'wavebasis:sparse', 'not sparse';
%!           'wavebasis (ones (2, 2, 2))', 'wavebasis:dimensions', '2 dimensions';
%!           'wavebasis (zeros (0, 3))', 'wavebasis:tooSmall', 'at least one waveform';
%!           'wavebasis (ones (3, 1))', 'wavebasis:tooSmall', 'two or more samples';
%!           'wavebasis ([1 2; NaN 3])', 'wavebasis:notFinite', 'Waveform 2 holds NaN or Inf';
%!           'wavebasis ([1 2; 3 4; 5 -Inf])', 'wavebasis:notFinite', 'Waveform 3 holds NaN or Inf';
%!           'wavebasis ([1 1e39; 2 3])', 'wavebasis:notFinite', 'Waveform 1 holds NaN or Inf';
%!           'wavebasis (single ([1 1; 1 Inf]))', 'wavebasis:notFinite', 'Waveform 2 holds NaN or Inf';
%!           'wavebasis (zero_row)', 'wavebasis:noEnergy', 'Waveform 2 has no energy.';
%!           'wavebasis ([1e-50 1e-60; 1 2])', 'wavebasis:noEnergy', 'Waveform 1 has no energy.';
%!           'wavebasis (zeros (2, 200000, ''int16''))', 'wavebasis:memory', 'Too little memory for 2 waveforms of 200000 samples (allocation failure'};
%! warning ('off', 'wavebasis:moreSamplesThanWaveforms', 'local');
%! for k = 1:rows (errors)
%!   try
%!     eval ([errors{k, 1} ';']);
%!     error ('no error from %s', errors{k, 1});
%!   catch err
%!     assert (err.identifier, errors{k, 2}, errors{k, 1});
%!     assert (! isempty (strfind (err.message, errors{k, 3})), [errors{k, 1} ': ' err.message]);
%!   end_try_catch
%! endfor

%!function try_call (c)
%!  try
%!    c ();
%!  catch
%!  end_try_catch
%!endfunction

## W is copied by as many workers as the cores allow, each a share of its
## rows: a value that is not finite in any share, the last worker's among
## them, is reported, by the first waveform that holds one.
%!test
%! randn ('state', 29);
%! W = randn (3000, 2000);
%! cases = {3000, NaN; 1501, Inf; [2000 3000], [-Inf NaN]; [2999 1], [NaN 1e39]; 2250, 1e39};
%! for k = 1:rows (cases)
%!   bad = W;
%!   [r, v] = deal (cases{k, :});
%!   for j = 1:numel (r)
%!     bad(r(j), 1 + mod (7 * j, 2000)) = v(j);
%!   endfor
%!   try
%!     wavebasis (bad);
%!     error ('no error for rows %s', mat2str (r));
%!   catch err
%!     assert (err.identifier, 'wavebasis:notFinite', mat2str (r));
%!     assert (strfind (err.message, sprintf ('Waveform %d holds', min (r))), 1, err.message);
%!   end_try_catch
%! endfor

## Failed calls leave the host's memory where it was, those that fail after
## making the waveforms' 4 MB copy included.
%!test
%! rss = @() sscanf (regexp (fileread ('/proc/self/status'), 'VmRSS:\s*\d+', 'match', 'once')(7:end), '%d');
%! silent = int16 (round (shapes (4096, 256, 11)));
%! silent(end, :) = 0;
%! broken = shapes (4096, 256, 12);
%! broken(end, end) = NaN;
%! calls = {@() wavebasis(silent), @() wavebasis(broken), ...
%!          @() wavebasis(zeros (2, 200000, 'int16')), @() wavebasis('text')};
%! warning ('off', 'wavebasis:moreSamplesThanWaveforms', 'local');
%! for k = 1:40
%!   try_call (calls{mod (k, 4) + 1});
%! endfor
%! before = rss ();
%! for k = 1:1000
%!   try_call (calls{mod (k, 4) + 1});
%! endfor
%! grown = rss () - before;
%! printf ('calls that failed, 1000 of them: resident %d kB before, %+d kB after\n', before, grown);
%! assert (grown < 4 * 1024);  % less than one copy of the waveforms

## The help names every error.
%!test
%! text = evalc ('help wavebasis');
%! assert (! isempty (strfind (text, 'two leading eigenvectors')));
%! assert (! isempty (strfind (text, 'largest magnitude positive')));
%! for id = {'nargin', 'nargout', 'count', 'options', 'solver', 'type', 'complex', 'sparse', 'dimensions', ...
%!           'tooSmall', 'memory', 'notFinite', 'noEnergy', 'noConvergence', 'interrupted', 'moreSamplesThanWaveforms'}
%!   assert (! isempty (strfind (text, ['wavebasis:' id{1}])), id{1});
%! endfor
