## Run by 'pkg install'. Octave reads the help of a MEX file from the .m file
## beside it, but pkg puts .m files apart from the compiled ones: the help
## files move to the MEX files' folder.
function post_install (desc)
  found = glob (fullfile (desc.archprefix, '*', 'boardput.mex'));
  if (isempty (found))
    return;
  endif
  target = fileparts (found{1});
  for name = {'boardput.m', 'boardhasstr.m', 'wavebasis.m'}
    movefile (fullfile (desc.dir, name{1}), fullfile (target, name{1}));
  endfor
endfunction
