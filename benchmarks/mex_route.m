## wavebasis(W) in process against the file route a user takes without it:
## fwrite shape.tmp, system the program, load basis.dat. Run by
## mex_route.sh, which sets the environment: WAVEBASIS (the program),
## WAVEBASIS_MEX (the MEX folder), BENCH_DIR (case folders, each with the
## shape.tmp of its case), BENCH_CASES ("a=65535x64,...") and BENCH_RUNS.
addpath (getenv ('WAVEBASIS_MEX'));
tool = getenv ('WAVEBASIS');
runs = str2double (getenv ('BENCH_RUNS'));
printf ('%-14s %12s %12s %10s\n', 'case', 'in process', 'file route', 'in/file');
for c = strsplit (getenv ('BENCH_CASES'), ',')
  [name, size_text] = strtok (c{1}, '=');
  dir = fullfile (getenv ('BENCH_DIR'), name);
  f = fopen (fullfile (dir, 'shape.tmp'), 'rb');
  counts = fread (f, 2, 'uint16');
  W = int16 (fread (f, [counts(2), counts(1)], 'int16=>int16')');
  fclose (f);
  scratch = tempname ();
  mkdir (scratch);
  old = cd (scratch);
  times = zeros (runs + 1, 2);
  for r = 1:runs + 1  % the first of each, a warm-up, is not counted
    tic;
    B = wavebasis (W);
    times(r, 1) = toc;
    tic;
    f = fopen ('shape.tmp', 'wb');
    fwrite (f, size (W), 'uint16');
    fwrite (f, W', 'int16');
    fclose (f);
    if (system (['"' tool '"']) != 0)
      error ('the program failed on case %s', name);
    endif
    file_B = load ('basis.dat');
    times(r, 2) = toc;
  endfor
  if (! strcmp (sprintf ('\n%6.4f\t%6.4f\t', B'), fileread ('basis.dat')) || max (abs (file_B(:) - B(:))) > 5e-5)
    error ('the two routes disagree on case %s', name);
  endif
  cd (old);
  confirm_recursive_rmdir (false, 'local');
  rmdir (scratch, 's');
  t = median (times(2:end, :), 1);
  printf ('%-14s %10.1fms %10.1fms %10.3f\n', [name ' ' size_text(2:end)], 1000 * t, t(1) / t(2));
endfor
