## Argument checks of boardput and boardhasstr, in their fixed order. Octave
## puts the function's name before a message raised by the MEX file.

%!error <^boardput: One input required\.$> boardput ()
%!error <^boardput: One input required\.$> boardput ('a', 'b')
%!error <^boardput: One input required\.$> x = boardput ()
%!error <^boardput: One input required\.$> x = boardput ('a', 'b')
%!error <^boardput: One input required\.$> [x, y] = boardput (1, 2)
%!error <^boardput: Too many output arguments$> x = boardput ('a')
%!error <^boardput: Too many output arguments$> x = boardput (42)
%!error <^boardput: Input must be a string\.$> boardput (42)
%!error <^boardput: Input must be a string\.$> boardput ({'a'})

%!error <^boardhasstr: No inputs required\.$> boardhasstr (1)
%!error <^boardhasstr: No inputs required\.$> boardhasstr ('a', 'b')
%!error <^boardhasstr: No inputs required\.$> [a, b] = boardhasstr (1)
%!error <^boardhasstr: Too many output arguments$> [a, b] = boardhasstr ()

## Every error has an identifier (its message as above), for
## try ... catch err, switch err.identifier.
%!function id = identifier_of (call)
%!  id = '(no error)';
%!  try
%!    eval ([call ';']);
%!  catch err
%!    id = err.identifier;
%!  end_try_catch
%!endfunction
%!test
%! calls = {'boardput ()', 'boardput:nargin';
%!          'x = boardput (''a'')', 'boardput:nargout';
%!          'boardput (42)', 'boardput:type';
%!          'boardput (''text'')', 'boardput:noClipboard';
%!          'boardhasstr (1)', 'boardhasstr:nargin';
%!          '[a, b] = boardhasstr ()', 'boardhasstr:nargout'};
%! for k = 1:rows (calls)
%!   assert (identifier_of (calls{k, 1}), calls{k, 2}, calls{k, 1});
%! endfor

## No display server at all: no clipboard to put on, and no text on it.
%!error <^boardput: No clipboard is available\.$> boardput ('text')
%!assert (boardhasstr (), 0)
%!test
%! boardhasstr ();
%! assert (ans, 0);

## A WAYLAND_DISPLAY whose socket is not there is no display either.
%!test
%! setenv ('WAYLAND_DISPLAY', 'wayland-gone');
%! unwind_protect
%!   fail ("boardput ('text')", '^boardput: No clipboard is available\.$');
%!   assert (boardhasstr (), 0);
%! unwind_protect_cleanup
%!   unsetenv ('WAYLAND_DISPLAY');
%! end_unwind_protect

## Each help file lists every error its function can raise, and its
## identifier.
%!test
%! help_of = @(f) fileread (fullfile (getenv ('BOARD_TEST_DIR'), '..', '..', 'matlab', [f '.m']));
%! common = {'Too many output arguments', 'Interrupted.', 'No clipboard program found'};
%! errors = {'boardput', [common, {'One input required.', 'Input must be a string.', ...
%!                                 'Cannot open the clipboard.', ...
%!                                 'Cannot put text on the clipboard.', ...
%!                                 'No clipboard is available.'}];
%!           'boardhasstr', [common, {'No inputs required.', 'Cannot open the clipboard.'}]};
%! common = {'nargout', 'interrupted', 'noTool', 'nargin', 'cannotOpen'};
%! ids = {'boardput', [common, {'type', 'cannotPut', 'noClipboard', 'truncated'}];
%!        'boardhasstr', common};
%! for k = 1:rows (errors)
%!   text = help_of (errors{k, 1});
%!   for m = errors{k, 2}
%!     assert (! isempty (strfind (text, ['''' m{1}])), [errors{k, 1} ': ' m{1}]);
%!   endfor
%!   for id = ids{k, 2}
%!     assert (! isempty (strfind (text, [ids{k, 1} ':' id{1} ' '])), [ids{k, 1} ':' id{1}]);
%!   endfor
%! endfor
