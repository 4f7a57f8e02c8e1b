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
%   'clear mex' and after MATLAB or Octave exits. The text is offered as
%   UTF-8. Where it goes:
%     Windows  the Windows clipboard.
%     Linux    the Wayland clipboard when WAYLAND_DISPLAY names a socket
%              that exists (through wl-copy), else the X11 clipboard when
%              DISPLAY is set (through xclip, else xsel).
%     macOS    the pasteboard, through pbcopy.
%
%   Waits
%     On Linux and macOS a call waits at most 2 seconds for the clipboard
%     program, whatever the size of the text; on Windows at most half a
%     second for another program to let go of the clipboard. Ctrl-C ends
%     the wait early where the host passes the interrupt on to the call;
%     Octave handles it in a thread of its own, so there the call runs to
%     its limit.
%
%   Errors (identifier, message)
%     boardput:nargin       'One input required.'  not exactly one argument
%     boardput:nargout      'Too many output arguments'  an output was
%                           asked for
%     boardput:type         'Input must be a string.'  STR is not a
%                           character array
%     boardput:cannotOpen   'Cannot open the clipboard.'  Windows: another
%                           program held the clipboard for more than half
%                           a second
%     boardput:cannotPut    'Cannot put text on the clipboard.'  the
%                           clipboard program failed or did not finish
%                           within 2 seconds (a display server that does
%                           not answer, say); on Windows, the system
%                           refused the text
%     boardput:noClipboard  'No clipboard is available.'  Linux with
%                           neither a Wayland socket nor DISPLAY
%     boardput:interrupted  'Interrupted.'  an interrupt ended the wait;
%                           the clipboard may have lost its text
%     boardput:noTool       'No clipboard program found: install
%                           wl-clipboard (Wayland), or xclip or xsel
%                           (X11).'  Linux: a display, but none of them
%   Warning (identifier, message)
%     boardput:truncated    'Not enough space. String is truncated.'
%
%   Example
%     boardput(sprintf('%g\t', magic(3)))   % paste into a spreadsheet
%     boardhasstr()                          % now non-zero
%
%   See also BOARDHASSTR, CLIPBOARD.
