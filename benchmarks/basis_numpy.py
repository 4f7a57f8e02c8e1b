"""The same computation as wavebasis, in numpy: what a user would write instead."""
import numpy as np

raw = np.fromfile("shape.tmp", dtype="<i2")
n, m = int(raw[0].view(np.uint16)), int(raw[1].view(np.uint16))
x = raw[2 : 2 + n * m].reshape(n, m).astype(np.float32)
x /= np.sqrt((x.astype(np.float64) ** 2).sum(axis=1)).astype(np.float32)[:, None]
c = (x.T @ x) / np.float32(n)
w, v = np.linalg.eigh(c)
top = v[:, np.argsort(w)[::-1][:2]]
with open("basis.dat", "w") as f:
    for row in top:
        f.write("\n%6.4f\t%6.4f\t" % (row[0], row[1]))
