%BOARDHASSTR  Ask whether the system clipboard holds plain text.
%   TF = BOARDHASSTR() returns a 1x1 double: non-zero when the clipboard
%   holds plain text, 0 when it does not. It takes no arguments and does not
%   change the clipboard.
%
%   Results
%     TF    non-zero (on Windows, the value that the system reports) when
%           text is available; 0 when the clipboard is empty, holds other
%           data only (an image, say), or there is no clipboard at all
%           (Linux without a display).
%
%   Text is any of UTF8_STRING, STRING, TEXT, COMPOUND_TEXT or text/plain
%   (with or without a charset) on Linux, CF_TEXT on Windows, and text that
%   pbpaste prints on macOS (there, and with xsel on X11, an empty text
%   reads as none: the first byte of the text is the evidence).
%
%   Waits
%     On Windows the call does not wait. On Linux and macOS it waits at
%     most 2 seconds for the clipboard program, which on X11 asks the
%     program that holds the clipboard; one that does not answer (stopped,
%     say) or a display server that hangs makes the call fail with 'Cannot
%     open the clipboard.' at that limit. Ctrl-C ends the wait early where
%     the host passes the interrupt on to the call; Octave handles it in a
%     thread of its own, so there the call runs to its limit.
%
%   Errors (identifier, message)
%     boardhasstr:nargin       'No inputs required.'  an argument was given
%     boardhasstr:nargout      'Too many output arguments'  more than one
%                              output was asked for
%     boardhasstr:cannotOpen   'Cannot open the clipboard.'  Linux, macOS:
%                              no answer within 2 seconds (see Waits)
%     boardhasstr:interrupted  'Interrupted.'  an interrupt ended the wait
%     boardhasstr:noTool       'No clipboard program found: install
%                              wl-clipboard (Wayland), or xclip or xsel
%                              (X11).'  Linux: a display, but none of them
%
%   Example
%     boardput('hello');
%     if boardhasstr()
%       disp('the clipboard holds text')
%     end
%
%   See also BOARDPUT, CLIPBOARD.
