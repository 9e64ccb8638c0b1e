# The running program for the python benchmarks: unattended, without a
# window, on a port of its own, with its folders in a fresh temporary one.
import json, os, shutil, socket, subprocess, tempfile, time, urllib.request


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Program:
    def __init__(self, build, prefix, **env):
        self.port = free_port()
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        t = self.tmp
        full = dict(os.environ, ZQUILL_FILES_TEST_PORT=str(self.port), ZQUILL_FILES_TEST_NOWINDOW="1", TMPDIR=t,
                    XDG_STATE_HOME=t + "/state", XDG_CONFIG_HOME=t + "/config", XDG_DATA_HOME=t + "/data",
                    XDG_CACHE_HOME=t + "/cache", **env)
        self.proc = subprocess.Popen([build + "/norvanta"], env=full, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for _ in range(400):
            try:
                self.call("/ping")
                return
            except Exception:
                time.sleep(0.05)

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     headers={"Content-Type": "application/json"})
        return json.load(urllib.request.urlopen(req, timeout=600))

    # A job's answer, polled until it is done.
    def result(self, ticket, every=0.005):
        while True:
            r = self.call("/result?t=" + ticket)
            if r.get("done"):
                return r
            time.sleep(every)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)
