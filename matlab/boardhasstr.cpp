// boardhasstr(): 1x1 double, non-zero when the system clipboard holds plain
// text, 0 when it does not.
#include "clipboard.h"
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)prhs;
  if (nrhs != 0) mexErrMsgIdAndTxt("boardhasstr:nargin", "No inputs required.");
  if (nlhs > 1) mexErrMsgIdAndTxt("boardhasstr:nargout", "Too many output arguments");

  int available = 0;
  const clipboard_status status = clipboard_has_text(&available);
  if (status != CLIPBOARD_OK)
    mexErrMsgIdAndTxt(clipboard_identifier("boardhasstr", status), "%s", clipboard_message(status));

  // Made even when no output was asked for: it becomes `ans`.
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  *mxGetPr(plhs[0]) = static_cast<double>(available);
}
