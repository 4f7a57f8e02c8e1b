// boardput(str): puts the characters of str on the system clipboard as plain
// text. The text ends at the first zero character, if any.
#include <cstring>

#include "clipboard.h"
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)plhs;
  if (nrhs != 1) mexErrMsgIdAndTxt("boardput:nargin", "One input required.");
  if (nlhs > 0) mexErrMsgIdAndTxt("boardput:nargout", "Too many output arguments");
  if (mxIsChar(prhs[0]) != 1) mexErrMsgIdAndTxt("boardput:type", "Input must be a string.");

  // Every element of the array, rows times columns, converted, and the
  // terminating zero. Octave's elements are already the bytes (UTF-8), one
  // each. MATLAB's are UTF-16 units that mxGetString converts to the locale's
  // encoding, at most 4 bytes each (UTF-8 takes 3 for one unit, 4 for a
  // surrogate pair; GB18030 4 for one unit).
  const std::size_t perElement = sizeof(mxChar) == 1 ? 1 : 4;
  const std::size_t size = mxGetM(prhs[0]) * mxGetN(prhs[0]) * perElement + 1;
  char* buffer = static_cast<char*>(mxCalloc(size, 1));
  if (mxGetString(prhs[0], buffer, static_cast<mwSize>(size)) != 0)
    mexWarnMsgIdAndTxt("boardput:truncated", "Not enough space. String is truncated.");

  const clipboard_status status = clipboard_put_text(buffer, std::strlen(buffer));
  mxFree(buffer);
  if (status != CLIPBOARD_OK)
    mexErrMsgIdAndTxt(clipboard_identifier("boardput", status), "%s", clipboard_message(status));
}
