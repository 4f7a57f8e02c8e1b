## boardput and boardhasstr on a fresh display server, X11 or Wayland, read
## back by that system's own tool (xclip, wl-paste) as the independent peer.

%!function w = on_wayland ()
%!  w = ! isempty (getenv ('WAYLAND_DISPLAY'));
%!endfunction

%!function out = clip_out ()
%!  if (on_wayland ())
%!    [status, out] = system ('wl-paste --no-newline');
%!  else
%!    [status, out] = system ('xclip -selection clipboard -out');
%!  endif
%!  assert (status, 0);
%!endfunction

%!function types = clip_types ()
%!  if (on_wayland ())
%!    [~, out] = system ('wl-paste --list-types');
%!  else
%!    [~, out] = system ('xclip -selection clipboard -out -target TARGETS');
%!  endif
%!  types = strsplit (strtrim (out), "\n");
%!endfunction

%!function name = owner_name ()  # the process that serves our text
%!  if (on_wayland ())
%!    name = 'wl-copy';
%!  else
%!    name = 'xclip';
%!  endif
%!endfunction

%!function clip_in (type, bytes)  # another program puts data of this type
%!  f = tempname ();
%!  fid = fopen (f, 'w'); fwrite (fid, bytes); fclose (fid);
%!  if (on_wayland ())
%!    cmd = sprintf ('wl-copy --type ''%s'' < %s', type, f);
%!  else
%!    cmd = sprintf ('xclip -selection clipboard -target ''%s'' -in < %s', type, f);
%!  endif
%!  assert (system (cmd), 0);
%!  delete (f);
%!endfunction

## Must come first: the server is fresh and nobody owns the clipboard.
%!assert (boardhasstr (), 0)

%!test
%! boardput ('hello, clipboard');
%! assert (clip_out (), 'hello, clipboard');
%! assert (boardhasstr () != 0);
%! assert (any (strcmp (clip_types (), 'UTF8_STRING')));

%!test
%! boardput ('');
%! assert (clip_out (), '');
%! assert (boardhasstr () != 0);

%!test  # every element, in column order
%! boardput (['ab'; 'cd']);
%! assert (clip_out (), 'acbd');

%!test  # the text stops at a zero character
%! boardput (['ab' char(0) 'cd']);
%! assert (clip_out (), 'ab');

%!test  # Octave's char arrays are UTF-8 bytes, offered as UTF-8 text
%! s = 'Grüße, ψ → ∞';
%! boardput (s);
%! assert (double (clip_out ()), double (s));

%!test  # above 1 MB: X11 has to hand it over in pieces (INCR)
%! s = repmat ('0123456789abcdef', 1, 70000);
%! boardput (s);
%! assert (strcmp (clip_out (), s));

%!test  # the text outlives the MEX file being unloaded
%! boardput ('still here');
%! clear mex
%! assert (clip_out (), 'still here');

%!test  # text put by another program
%! clip_in ('UTF8_STRING', 'from another program');
%! assert (boardhasstr () != 0);
%! clip_in ('text/plain;charset=utf-8', 'from another program');
%! assert (boardhasstr () != 0);

%!test  # only non-text data on the clipboard
%! clip_in ('image/png', [137 80 78 71 13 10 26 10]);
%! assert (boardhasstr (), 0);

%!test  # many calls leave one owner process and no zombie
%! for k = 1:40
%!   boardput (sprintf ('call %d', k));
%! endfor
%! assert (clip_out (), 'call 40');
%! ## Replaced owners exit when told they lost the selection, a moment later.
%! for wait = 1:100
%!   [~, owners] = system ([getenv('BOARD_TEST_DIR') '/owners.sh ' owner_name()]);
%!   if (str2double (owners) <= 1)
%!     break;
%!   endif
%!   pause (0.1);
%! endfor
%! assert (str2double (owners) <= 1);
%! [~, zombies] = system (sprintf ('ps -o stat= --ppid %d | grep -c "^Z"', getpid ()));
%! assert (str2double (zombies), 0);

%!test  # no call blocks its caller when the caller's own output is a pipe
%! cmd = sprintf ('timeout 60 %s -q -f --no-history --eval "addpath(''%s''); boardput(''through a pipe''); disp(boardhasstr())" | cat', ...
%!                [OCTAVE_HOME() '/bin/octave-cli'], fileparts (which ('boardput')));
%! tic;
%! [status, out] = system (cmd);
%! assert (status, 0);
%! assert (toc () < 30);
%! assert (strtrim (out), '1');
%! assert (clip_out (), 'through a pipe');

%!test  # a display, but no clipboard program on PATH
%! old = getenv ('PATH');
%! empty = tempname (); mkdir (empty);
%! unwind_protect
%!   setenv ('PATH', empty);
%!   fail ("boardput ('x')", 'install wl-clipboard \(Wayland\), or xclip or xsel \(X11\)');
%!   fail ('boardhasstr ()', 'install wl-clipboard \(Wayland\), or xclip or xsel \(X11\)');
%! unwind_protect_cleanup
%!   setenv ('PATH', old);
%!   rmdir (empty);
%! end_unwind_protect
