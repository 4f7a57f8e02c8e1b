%WAVEBASIS  The two leading eigenvectors of a set of waveforms, in process.
%   B = WAVEBASIS(W) scales every waveform (row) of W to unit energy, forms
%   the correlation matrix of the scaled waveforms, X'*X/N with X the
%   unit-energy rows, eigen-decomposes it with the cyclic Jacobi method and
%   returns in the columns of B (M x 2, double) the eigenvectors of its two
%   largest eigenvalues: column 1 that of the largest. The matrix is
%   uncentred (the mean waveform is not subtracted) and of unit-energy
%   waveforms (amplitude is left out). It is the computation of the
%   wavebasis program, without its files: sprintf('\n%6.4f\t%6.4f\t', B')
%   is, byte for byte, the basis.dat that the program writes for the same
%   int16 waveforms.
%
%   [B, LAMBDA] = WAVEBASIS(W) also returns every eigenvalue of the
%   correlation matrix, M x 1, in decreasing order: LAMBDA(1:2) belong to
%   the columns of B. Each is the share of the scaled waveforms' energy
%   (not of their variance) along its eigenvector; they sum to 1, since
%   every scaled waveform has unit energy, and sum(LAMBDA(1:2)) is the
%   share that B holds.
%
%   Scores
%     The projections that go with B are those of the unit-energy
%     waveforms, X*B (N x 2), as in the example below: the coordinates of
%     each waveform's shape in the plane of B, whatever its amplitude.
%
%   Not PCA
%     PCA (pca, princomp) centres the waveforms on their mean and keeps
%     their amplitudes: its components are the eigenvectors of the
%     covariance of W, and its latent values are variances. B is neither;
%     eig(X'*X/N) with X the unit-energy rows gives the same vectors (up
%     to sign and rounding) and LAMBDA.
%
%   Rows are waveforms
%     W with fewer rows than columns is taken as it is, rows as waveforms,
%     after the warning 'wavebasis:moreSamplesThanWaveforms' (samples x
%     waveforms is a common export layout: WAVEBASIS(W.') is then the call
%     meant). A few long waveforms are a set too: warning('off',
%     'wavebasis:moreSamplesThanWaveforms') silences it.
%
%   B = WAVEBASIS(W, K) returns the K leading eigenvectors, M x K (1 <= K
%   <= M); for K = 2 the same B as WAVEBASIS(W).
%
%   [B, LAMBDA] = WAVEBASIS(W, K, 'Solver', 'fast'), or WAVEBASIS(W,
%   'Solver', 'fast') for K = 2, finds them by block Lanczos iterations in
%   double precision instead: far faster on long waveforms, since it never
%   decomposes the whole matrix. LAMBDA then holds the K leading
%   eigenvalues, K x 1; their sum is the share of the energy the K vectors
%   hold. 'Solver', 'exact' (the default) is the cyclic Jacobi method.
%   Option names and values may be in any case.
%
%   Arguments
%     W   N x M, one waveform of M samples per row, N >= 1 waveforms (as
%         many as memory holds: no limit of 65535), M >= 2 samples.
%         int16: exactly the program's computation. single or double:
%         taken as single, not rounded to integers (microvolts as they
%         are); the same computation from there on.
%
%   Numbers
%     Samples, the correlation matrix and the eigenpairs are single
%     precision (B and LAMBDA hold single values as doubles); each
%     waveform's energy is summed in double. The eigenvector signs are
%     those of the cyclic Jacobi method started from the identity, the
%     same as the program's.
%     With 'Solver', 'fast' the iterations are in double and the results
%     rounded to single: the vectors of an exact solve, printed %6.4f the
%     same but where a value lies within about 1e-6 of a rounding
%     boundary, as the program's --fast prints them. Their signs are not
%     the Jacobi method's: each vector has its component of
%     largest magnitude positive (the first of equal ones). Where an eigenvalue
%     nearly equals the next, the data do not determine its vector; the
%     iterations then give way to a dense solve, without a message.
%
%   Cores and memory
%     As the program: one worker per usable core (affinity and CPU quota),
%     fewer for small sets; the arrays must fit in the memory available to
%     the process (its cgroup's limit, ulimit -v and -d), with fewer
%     workers where only their copies do not. About 4*N*M + 8*M^2 bytes.
%
%   Interrupts
%     In Octave, Ctrl-C ends a call within a fraction of a second with the
%     error 'wavebasis:interrupted'. MATLAB offers a MEX function no
%     documented way to learn of Ctrl-C: there a call runs to its end.
%
%   Errors (identifier, message)
%     wavebasis:nargin        'One input required: W, one waveform per row.'
%                             or 'Too many inputs: ...'
%     wavebasis:count         'K must be a whole number from 1 to the samples
%                             of a waveform (M).'
%     wavebasis:options       'Options come as name-value pairs: ...' or
%                             'Unknown option: ...'
%     wavebasis:solver        'The solver must be ''exact'' or ''fast''.'
%     wavebasis:nargout       'Too many output arguments: [B, lambda] at most.'
%     wavebasis:type          'W must be an int16, single or double matrix.'
%     wavebasis:complex       'W must be real.'
%     wavebasis:sparse        'W must be a full matrix, not sparse.'
%     wavebasis:dimensions    'W must be a matrix of 2 dimensions, one
%                             waveform per row.'
%     wavebasis:tooSmall      'W needs at least one waveform (row) of two or
%                             more samples (columns).'
%     wavebasis:memory        'Too little memory for N waveforms of M samples
%                             (allocation failure 2 in matrix()).', with the
%                             program's reason
%     wavebasis:notFinite     'Waveform K holds NaN or Inf (or a value beyond
%                             the range of single).'
%     wavebasis:noEnergy      'Waveform K has no energy.' (all zeros)
%     wavebasis:noConvergence 'The solver did not converge for N waveforms
%                             of M samples (Too many iterations in routine
%                             JACOBI).'
%     wavebasis:interrupted   'Interrupted.' (Octave: Ctrl-C)
%   A failed call leaves nothing behind: every array it made is released.
%
%   Warnings (identifier, message)
%     wavebasis:moreSamplesThanWaveforms  'W has fewer rows than columns:
%                             its N rows are taken as waveforms of M
%                             samples. If W holds one waveform per column,
%                             call wavebasis(W.').'
%
%   Example
%     W = int16(round(1000 * randn(5000, 32)));
%     [B, lambda] = wavebasis(W);
%     X = double(W) ./ sqrt(sum(double(W) .^ 2, 2));  % unit energy, as wavebasis scales them
%     P = X * B;                          % every waveform's two scores
%     plot(P(:, 1), P(:, 2), '.')
%     fprintf('%.1f%% of the energy\n', 100 * sum(lambda(1:2)))
%     [F, f] = wavebasis(W, 3, 'Solver', 'fast');  % three, by iterations
%
%   See also EIG, SVD.
