// The window's test socket (zuv --bridge-probe --probe-socket P), shared by the benchmarks that drive the
// real window.
import { createConnection } from "node:net";

// One script run in the window's page through the probe socket; a socket closed without an answer, or no
// answer in time, fails the request (the caller asks again).
export function probe(socket, js, limit) {
  return new Promise((resolve, reject) => {
    const c = createConnection(socket);
    let buf = "";
    let done = false;
    const finish = (f) => {
      if (done) return;
      done = true;
      c.destroy();
      f();
    };
    if (limit) c.setTimeout(limit, () => finish(() => reject(new Error("the probe did not answer"))));
    c.on("data", (d) => {
      buf += d.toString();
      const nl = buf.indexOf("\n");
      if (nl < 0) return;
      const m = JSON.parse(buf.slice(0, nl));
      finish(() => ("err" in m ? reject(new Error(m.err)) : resolve(m.ok)));
    });
    c.on("error", (e) => finish(() => reject(e)));
    c.on("close", () => finish(() => reject(new Error("the probe closed without an answer"))));
    c.write(JSON.stringify({ js }) + "\n");
  });
}
