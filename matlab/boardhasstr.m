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
%   (with or without a charset) on Linux, and CF_TEXT on Windows.
%
%   Errors
%     'No inputs required.'            an argument was given
%     'Too many output arguments'      more than one output was asked for
%     a message naming the packages to install, when a Linux display has
%     no clipboard program (wl-clipboard, xclip or xsel)
%
%   Example
%     boardput('hello');
%     if boardhasstr()
%       disp('the clipboard holds text')
%     end
%
%   See also BOARDPUT, CLIPBOARD.
