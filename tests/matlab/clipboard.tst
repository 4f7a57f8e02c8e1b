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
%! lastwarn ('');
%! boardput (s);
%! assert (double (clip_out ()), double (s));
%! assert (lastwarn (), '');  # the buffer held every byte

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
%! for wait = 1:600  # a hang guard, not a bound on how soon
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
%! ## A call that blocked would be ended by timeout (status 124); an owner
%! ## process that kept the pipe would hold cat, and the test, for ever.
%! cmd = sprintf ('timeout 60 %s -q -f --no-history --eval "addpath(''%s''); boardput(''through a pipe''); disp(boardhasstr())" | cat', ...
%!                [OCTAVE_HOME() '/bin/octave-cli'], fileparts (which ('boardput')));
%! [status, out] = system (cmd);
%! assert (status, 0);
%! assert (strtrim (out), '1');
%! assert (clip_out (), 'through a pipe');

%!test  # a display, but no clipboard program on PATH
%! old = getenv ('PATH');
%! empty = tempname (); mkdir (empty);
%! unwind_protect
%!   setenv ('PATH', empty);
%!   fail ("boardput ('x')", 'install wl-clipboard \(Wayland\), or xclip or xsel \(X11\)');
%!   fail ('boardhasstr ()', 'install wl-clipboard \(Wayland\), or xclip or xsel \(X11\)');
%!   for call = {'boardput (''x'')', 'boardhasstr ()'}
%!     try
%!       eval ([call{1} ';']);
%!       error ('no error');
%!     catch err
%!       assert (err.identifier, [strtok(call{1}) ':noTool']);
%!     end_try_catch
%!   endfor
%! unwind_protect_cleanup
%!   setenv ('PATH', old);
%!   rmdir (empty);
%! end_unwind_protect

%!function stand_in (dir, name, script)  # a program of that name in dir
%!  f = fullfile (dir, name);
%!  fid = fopen (f, 'w'); fprintf (fid, "#!/bin/sh\n%s\n", script); fclose (fid);
%!  assert (system (sprintf ('chmod +x %s', f)), 0);
%!endfunction

%!test  # a tool that never reads: the put fails at its limit, any size
%! old = getenv ('PATH');
%! dir = tempname (); mkdir (dir);
%! ## Left alone, the tool would end after 30 s and leave a mark: with no
%! ## mark, the call's limit ended it, however slow the machine.
%! ended = fullfile (dir, 'ended');
%! stand_in (dir, 'xclip', ['sleep 30; : > ' ended]);
%! stand_in (dir, 'wl-copy', ['sleep 30; : > ' ended]);
%! unwind_protect
%!   setenv ('PATH', [dir ':' old]);
%!   for n = [10, 4 * 2^20]
%!     fail ('boardput (repmat (''x'', 1, n))', '^boardput: Cannot put text on the clipboard\.$');
%!     assert (! exist (ended, 'file'));
%!   endfor
%!   try
%!     boardput ('x');
%!     error ('no error');
%!   catch err
%!     assert (err.identifier, 'boardput:cannotPut');
%!   end_try_catch
%! unwind_protect_cleanup
%!   setenv ('PATH', old);
%!   confirm_recursive_rmdir (false, 'local');
%!   rmdir (dir, 's');
%! end_unwind_protect

%!test  # WAYLAND_DISPLAY naming no socket, as in a session that outlived its desktop
%! old = getenv ('WAYLAND_DISPLAY');
%! unwind_protect
%!   setenv ('WAYLAND_DISPLAY', 'wayland-gone');
%!   if (isempty (old))  # X11 is up: the text goes there
%!     boardput ('past a stale Wayland');
%!     [~, out] = system ('xclip -selection clipboard -out');
%!     assert (out, 'past a stale Wayland');
%!     assert (boardhasstr () != 0);
%!   else  # nothing else: no clipboard
%!     fail ("boardput ('x')", '^boardput: No clipboard is available\.$');
%!     assert (boardhasstr (), 0);
%!     ## The name may also be the socket's absolute path.
%!     setenv ('WAYLAND_DISPLAY', fullfile (getenv ('XDG_RUNTIME_DIR'), old));
%!     boardput ('by absolute path');
%!     assert (clip_out (), 'by absolute path');
%!   endif
%! unwind_protect_cleanup
%!   setenv ('WAYLAND_DISPLAY', old);
%! end_unwind_protect

%!test  # X11 through xsel when there is no xclip
%! if (! on_wayland ())
%!   old = getenv ('PATH');
%!   dir = tempname (); mkdir (dir);
%!   [~, xsel] = system ('command -v xsel');
%!   symlink (strtrim (xsel), fullfile (dir, 'xsel'));
%!   unwind_protect
%!     setenv ('PATH', dir);
%!     boardput ('through xsel');
%!     has = boardhasstr ();
%!     setenv ('PATH', old);
%!     assert (clip_out (), 'through xsel');
%!     assert (has != 0);
%!     clip_in ('image/png', [137 80 78 71 13 10 26 10]);
%!     setenv ('PATH', dir);
%!     assert (boardhasstr (), 0);
%!   unwind_protect_cleanup
%!     setenv ('PATH', old);
%!     delete (fullfile (dir, 'xsel'));
%!     rmdir (dir);
%!   end_unwind_protect
%! endif

%!test  # an owner that is stopped: boardhasstr ends within its limit
%! if (on_wayland ())  # the compositor lists the types: the owner is not asked
%!   start = 'printf held | wl-copy --foreground >/dev/null 2>&1 & echo $!';
%! else
%!   start = 'printf held | xclip -selection clipboard -in -quiet >/dev/null 2>&1 & echo $!';
%! endif
%! [~, pid] = system (start);
%! pid = strtrim (pid);
%! unwind_protect
%!   for k = 1:100
%!     if (on_wayland ())
%!       [status, out] = system ('wl-paste --no-newline');
%!     else
%!       [status, out] = system ('xclip -selection clipboard -out');
%!     endif
%!     if (status == 0 && strcmp (out, 'held'))
%!       break;
%!     endif
%!     pause (0.05);
%!   endfor
%!   assert (out, 'held');
%!   ## Stopped until the clean-up: only the call's limit can end a call
%!   ## that asks it (a call without one would hang the test, which the
%!   ## test's own time limit fails).
%!   system (['kill -STOP ' pid]);
%!   try
%!     has = boardhasstr ();
%!     err = '';
%!   catch e
%!     err = e.message;
%!     assert (e.identifier, 'boardhasstr:cannotOpen');
%!   end_try_catch
%!   if (on_wayland ())
%!     assert (has != 0);
%!   else
%!     assert (err, 'boardhasstr: Cannot open the clipboard.');
%!   endif
%! unwind_protect_cleanup
%!   system (['kill -KILL ' pid]);
%! end_unwind_protect
