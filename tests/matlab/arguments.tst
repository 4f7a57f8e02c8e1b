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

## No display server at all: no clipboard to put on, and no text on it.
%!error <^boardput: No clipboard is available\.$> boardput ('text')
%!assert (boardhasstr (), 0)
%!test
%! boardhasstr ();
%! assert (ans, 0);
