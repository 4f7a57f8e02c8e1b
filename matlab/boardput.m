%BOARDPUT  Put text on the system clipboard.
%   BOARDPUT(STR) replaces the contents of the system clipboard with the
%   characters of the character array STR, as plain text. All elements of
%   STR are taken, in column order; the text ends at the first zero
%   character, if any. Nothing is returned.
%
%   Arguments
%     STR   a character array (a string, or a matrix of characters).
%
%   The text stays on the clipboard after the call returns, after
%   'clear mex' and after MATLAB or Octave exits. On Windows it goes to the
%   Windows clipboard; on Linux to the Wayland clipboard when WAYLAND_DISPLAY
%   is set (through wl-copy), else to the X11 clipboard when DISPLAY is set
%   (through xclip or xsel). The text is offered as UTF-8.
%
%   Errors
%     'One input required.'            not exactly one argument
%     'Too many output arguments'      an output was asked for
%     'Input must be a string.'        STR is not a character array
%     'Cannot open the clipboard.'     another program held it for more
%                                      than half a second
%     'Cannot put text on the clipboard.'
%     'No clipboard is available.'     Linux without a display
%     a message naming the packages to install, when a Linux display has
%     no clipboard program (wl-clipboard, xclip or xsel)
%
%   Example
%     boardput(sprintf('%g\t', magic(3)))   % paste into a spreadsheet
%     boardhasstr()                          % now non-zero
%
%   See also BOARDHASSTR, CLIPBOARD.
