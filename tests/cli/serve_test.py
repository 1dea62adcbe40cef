#!/usr/bin/python3
"""tavrel-cli serve end to end, on 127.0.0.1 only: a set of three rows plays
to receivers of this script, which check datagram sizes and continuity while
the control API, SIGHUP and SIGTERM are tried.

Run as: serve_test.py CLI WORK [--engine]

Without --engine: the routes that only read, the refusals (bad requests, a
wrong token, starts that must not happen), an unchanged set on SIGHUP and the
clean stop on SIGTERM. With --engine: stop, start, replace, add and remove of
one row while the receivers check the others, /metrics of playing rows, a
SIGHUP with one row changed, and SIGTERM amid changes and re-reads.
"""

import http.client
import json
import os
import queue
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "service", "prometheus"))
import check_metrics  # noqa: E402

SKIPPED = 77
DATAGRAM = 1316


class Receiver:
    """UDP sockets on 127.0.0.1 and a thread that counts what each gets and
    checks the continuity counter of every PID, until stop()."""

    def __init__(self, count):
        self.sockets = []
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", 0))
            s.setblocking(False)
            self.sockets.append(s)
        self.ports = [s.getsockname()[1] for s in self.sockets]
        self.lock = threading.Lock()
        self.datagrams = {p: 0 for p in self.ports}
        self.bad_sizes = {p: 0 for p in self.ports}
        self.cc_errors = {p: 0 for p in self.ports}
        self.last_cc = {p: {} for p in self.ports}
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        by_fd = {s.fileno(): s for s in self.sockets}
        while self.running:
            ready, _, _ = select.select(list(by_fd), [], [], 0.1)
            for fd in ready:
                s = by_fd[fd]
                port = s.getsockname()[1]
                for _ in range(256):
                    try:
                        data = s.recv(2048)
                    except BlockingIOError:
                        break
                    self._take(port, data)

    def _take(self, port, data):
        with self.lock:
            self.datagrams[port] += 1
            if len(data) != DATAGRAM:
                self.bad_sizes[port] += 1
                return
            last = self.last_cc[port]
            for at in range(0, DATAGRAM, 188):
                pid = ((data[at + 1] & 0x1F) << 8) | data[at + 2]
                cc, payload = data[at + 3] & 0x0F, data[at + 3] & 0x10
                if pid in last and cc != ((last[pid] + 1) % 16 if payload else last[pid]):
                    self.cc_errors[port] += 1
                last[pid] = cc

    def counts(self):
        with self.lock:
            return dict(self.datagrams)

    def errors(self, port):
        with self.lock:
            return self.bad_sizes[port] + self.cc_errors[port]

    def forget(self, port):
        """A stream that starts again on `port` may start its counters anew."""
        with self.lock:
            self.last_cc[port] = {}

    def stop(self):
        self.running = False
        self.thread.join(5)
        for s in self.sockets:
            s.close()


def fail(text):
    print(f"serve_test: {text}", file=sys.stderr)
    sys.exit(1)


def expect(condition, text):
    if not condition:
        fail(text)


def gains(receiver, ports, seconds=1.0, least=20):
    """Which of `ports` get at least `least` datagrams within `seconds`."""
    before = receiver.counts()
    time.sleep(seconds)
    after = receiver.counts()
    return {p for p in ports if after[p] - before[p] >= least}


def wait_for(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


class Serve:
    """A running `tavrel-cli serve`, its output collected line by line."""

    def __init__(self, cli, work, set_file, *options):
        self.process = subprocess.Popen(
            [cli, "serve", set_file, "--control", "127.0.0.1:0", *options], cwd=work,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._read, daemon=True).start()
        self.port = None
        match = self.wait_line(r"Control API on http://127\.0\.0\.1:(\d+)", 30)
        self.port = int(match[1])

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_line(self, pattern, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.process.poll() is not None and self.lines.empty():
                    break
                continue
            self.output.append(line)
            match = re.search(pattern, line)
            if match:
                return match
        fail(f"no line like {pattern!r}; serve said:\n" + "\n".join(self.output))

    def request(self, method, path, body=None, token=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = dict(headers or {})
        if token:
            headers["Authorization"] = f"Bearer {token}"
        if body is not None:
            body = body if isinstance(body, str) else json.dumps(body)
            headers["Content-Type"] = "application/json"
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read().decode("utf-8")
        connection.close()
        kind = response.getheader("Content-Type", "")
        return response.status, json.loads(data) if "json" in kind else data, kind

    def terminate(self):
        """SIGTERM; the exit status."""
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("serve did not end within 15 s of SIGTERM")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)


def write_set(path, rows):
    with open(path, "w", newline="") as f:
        f.write("[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\n")
        for alias, file, port in rows:
            f.write(f"{alias},{file},{port}\r\n")


def refused_starts(cli, work, set_file, receiver):
    """Options that must end serve before anything plays."""
    loose = os.path.join(work, "loose.token")
    empty = os.path.join(work, "empty.token")
    with open(loose, "w") as f:
        f.write("0123456789abcdef0123\n")
    os.chmod(loose, 0o644)
    with open(empty, "w") as f:
        f.write(" \n")
    os.chmod(empty, 0o600)
    cases = [
        (["--control", "0.0.0.0:0"], "--control-token-file"),
        (["--control", "127.0.0.1:70000"], "0-65535"),
        (["--control-token-file", loose], "other users"),
        (["--control-token-file", empty], "at least 16"),
    ]
    before = receiver.counts()
    for options, message in cases:
        run = subprocess.run([cli, "serve", set_file, *options], cwd=work, capture_output=True,
                             text=True, timeout=30)
        expect(run.returncode != 0, f"serve {options} started")
        expect(message in run.stderr, f"serve {options} said: {run.stderr}")
    time.sleep(0.3)
    expect(receiver.counts() == before, "a refused start sent datagrams")


def control_port_taken(cli, work, set_file):
    """A control port another holds: status 78, for systemd not to restart it."""
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        run = subprocess.run([cli, "serve", set_file, "--control", f"127.0.0.1:{port}"], cwd=work,
                             capture_output=True, text=True, timeout=60)
    expect(run.returncode == 78, f"a taken port ended serve with {run.returncode}")
    line = f"Control API: cannot listen on 127.0.0.1:{port}: Address already in use"
    expect(line in run.stderr.splitlines(), f"a taken port said: {run.stderr}")


class Notifications:
    """A datagram socket standing for systemd's, named in NOTIFY_SOCKET for
    the programs started meanwhile."""

    def __init__(self, work):
        self.path = os.path.join(work, "notify.socket")
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        os.environ["NOTIFY_SOCKET"] = self.path

    def wait_for(self, state, seconds=30):
        """Waits for a message with the line `state`, and returns its lines;
        fails after `seconds`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([self.socket], [], [], 0.2)
            lines = self.socket.recv(4096).decode().split("\n") if ready else []
            if state in lines:
                return lines
        fail(f"no notification {state!r}")

    def close(self):
        del os.environ["NOTIFY_SOCKET"]
        self.socket.close()


def basic(cli, work, ts, receiver):
    a, b, c = receiver.ports[:3]
    set_file = os.path.join(work, "set.brn")
    write_set(set_file, [("A", ts, a), ("B", ts, b), ("C", ts, c)])
    refused_starts(cli, work, set_file, receiver)
    control_port_taken(cli, work, set_file)

    token = "s3cret-token-for-this-test"
    token_file = os.path.join(work, "api.token")
    with open(token_file, "w") as f:
        f.write(token + "\n")
    os.chmod(token_file, 0o600)
    notifications = Notifications(work)
    serve = Serve(cli, work, set_file, "--control-token-file", token_file)
    try:
        ready = notifications.wait_for("READY=1")
        expect("STATUS=3 of 3 streams playing" in ready, f"ready: {ready}")
        expect(gains(receiver, [a, b, c]) == {a, b, c}, "not every row plays")
        for wrong in (None, "s3cret-token-for-this-tes", token + "x"):
            status, body, _ = serve.request("GET", "/api/streams", token=wrong)
            expect(status == 401 and "error" in body, f"token {wrong!r}: {status} {body}")

        status, body, _ = serve.request("GET", "/api/streams", token=token)
        expect(status == 200 and isinstance(body.get("streams"), list), f"list: {status} {body}")
        status, body, _ = serve.request("GET", "/api/health", token=token)
        expect(status == 200 and body == {"status": "ok", "streams": 3, "playing": 3},
               f"health: {status} {body}")
        version = subprocess.run([cli, "--version"], capture_output=True, text=True).stdout
        status, body, _ = serve.request("GET", "/api/version", token=token)
        expect(status == 200 and f"{body['version']} (commit {body['commit']})" in version,
               f"version: {status} {body}, --version says {version}")
        status, text, kind = serve.request("GET", "/metrics", token=token)
        expect(status == 200 and kind.startswith("text/plain; version=0.0.4"), f"metrics: {kind}")
        check_metrics.check(text)

        bad = [("PUT", "/api/streams/1", "{\"port\": "), ("PUT", "/api/streams/1", {"port": 70000}),
               ("POST", "/api/streams/9/stop", None), ("DELETE", "/api/streams/x", None),
               ("PUT", "/api/set", {"path": os.path.join(work, "missing.brn")})]
        for method, path, body in bad:
            status, answer, _ = serve.request(method, path, body, token=token)
            expect(400 <= status < 500 and isinstance(answer.get("error"), str),
                   f"{method} {path} {body}: {status} {answer}")
        expect(gains(receiver, [a, b, c]) == {a, b, c}, "a refused request stopped a row")

        serve.process.send_signal(signal.SIGHUP)
        serve.wait_line(r"set .*set\.brn: .*\"removed\":\[\],\"replaced\":\[\],\"added\":\[\]", 20)
        expect(serve.process.poll() is None, "SIGHUP ended serve")
        expect(gains(receiver, [a, b, c]) == {a, b, c}, "an unchanged set stopped a row")

        expect(serve.terminate() == 0, "SIGTERM did not end serve with status 0")
        notifications.wait_for("STOPPING=1", 5)
        serve.wait_line(r"^Stopped\.$", 5)
        time.sleep(0.3)
        expect(not gains(receiver, [a, b, c], 1.0, 1), "rows still play after SIGTERM")
        for port in (a, b, c):
            expect(receiver.errors(port) == 0, f"port {port}: wrong sizes or continuity")
    finally:
        notifications.close()
        serve.kill()


def engine(cli, work, ts, receiver):
    a, b, c, d, e, f = receiver.ports
    set_file = os.path.join(work, "set.brn")
    write_set(set_file, [("A", ts, a), ("B", ts, b), ("C", ts, c)])
    notifications = Notifications(work)
    serve = Serve(cli, work, set_file)
    try:
        notifications.wait_for("READY=1")
        expect(gains(receiver, [a, b, c]) == {a, b, c}, "not every row plays")
        status, body, _ = serve.request("GET", "/api/streams")
        expect(status == 200 and len(body["streams"]) == 3, f"streams: {status} {body}")
        status, body, _ = serve.request("POST", "/api/streams/2/stop")
        expect(status == 200 and body["state"] == "stopped", f"stop: {status} {body}")
        notifications.wait_for("STATUS=2 of 3 streams playing", 10)

        def change(what, method, path, body, quiet, playing, others):
            """One change: `quiet` ports stop, `playing` ones play, and the
            continuity of `others` goes on unbroken meanwhile."""
            errors = {p: receiver.errors(p) for p in others}
            if method:
                status, answer, _ = serve.request(method, path, body)
                expect(status in (200, 201, 204), f"{what}: {status} {answer}")
            time.sleep(0.5)
            got = gains(receiver, quiet + playing, 1.0, 1)
            expect(not got & set(quiet), f"{what}: {sorted(got & set(quiet))} still play")
            expect(gains(receiver, playing) == set(playing), f"{what}: not all of {playing} play")
            for p in others:
                expect(receiver.errors(p) == errors[p], f"{what}: port {p} broke meanwhile")

        change("stop B", None, None, None, [b], [a, c], [a, c])
        receiver.forget(b)
        change("start B", "POST", "/api/streams/2/start", None, [], [a, b, c], [a, c])
        change("replace A", "PUT", "/api/streams/1", {"port": str(d), "pacing": "pcr"}, [a],
               [d, b, c], [b, c])
        change("add E", "POST", "/api/streams", {"alias": "E", "file": ts, "port": e}, [],
               [d, b, c, e], [d, b, c])
        status, body, _ = serve.request("GET", "/api/streams")
        rows = [(s["row"], s["alias"], s["port"], s["state"]) for s in body["streams"]]
        expect(rows == [(1, "A", str(d), "playing"), (2, "B", str(b), "playing"),
                        (3, "C", str(c), "playing"), (4, "E", str(e), "playing")], f"rows: {rows}")
        change("remove E", "DELETE", "/api/streams/4", None, [e], [d, b, c], [d, b, c])

        status, text, _ = serve.request("GET", "/metrics")
        samples = check_metrics.check(text)
        up = check_metrics.by_stream(samples, "orvane_tavrel_stream_up")
        expect(up["A"] == 1, "A is not up")
        expect(check_metrics.by_stream(samples, "orvane_tavrel_datagrams_total")["B"] > 0,
               "B sent nothing")

        # The file as the player plays now, but for C on another port.
        write_set(set_file, [("A", ts, d), ("B", ts, b), ("C", ts, f)])
        with open(set_file, "a", newline="") as out:
            out.write("\r\n[EXTRAS]\r\n1,pacing=pcr\r\n")
        serve.process.send_signal(signal.SIGHUP)
        serve.wait_line(r"\"replaced\":\[\"C\"\],\"added\":\[\]", 30)
        change("SIGHUP with C changed", None, None, None, [c], [d, b, f], [d, b])

        expect(serve.terminate() == 0, "SIGTERM did not end serve with status 0")
        time.sleep(0.3)
        expect(not gains(receiver, [d, b, f], 1.0, 1), "rows still play after SIGTERM")
    finally:
        notifications.close()
        serve.kill()


def stop_amid_changes(cli, work, ts, receiver):
    """SIGTERM while API changes and SIGHUP re-reads are under way: every
    request is answered or its connection closed, and serve ends with status
    0 within 2 s, however the stop falls among the changes."""
    a, b = receiver.ports[:2]
    set_file = os.path.join(work, "stop.brn")
    sets = [[("A", ts, a), ("B", ts, b)], [("A", ts, b), ("B", ts, a)]]
    for attempt in range(5):
        write_set(set_file, sets[0])
        serve = Serve(cli, work, set_file)
        try:
            ending = threading.Event()

            def ask():
                # One request at a time: the re-reads are the changes beside them.
                while not ending.is_set():
                    for path in ("1/stop", "1/start", "9/stop", "2/stop", "2/start"):
                        try:
                            serve.request("POST", f"/api/streams/{path}")
                        except (OSError, http.client.HTTPException):
                            return  # the server has let go

            asker = threading.Thread(target=ask, daemon=True)
            asker.start()
            for k in range(6):
                write_set(set_file, sets[(k + 1) % 2])
                serve.process.send_signal(signal.SIGHUP)
                time.sleep(0.05 + 0.03 * attempt)
            serve.process.send_signal(signal.SIGTERM)
            began = time.monotonic()
            try:
                status = serve.process.wait(10)
            except subprocess.TimeoutExpired:
                fail(f"attempt {attempt}: serve hung after SIGTERM amid changes")
            took = time.monotonic() - began
            ending.set()
            asker.join(30)
            expect(status == 0, f"attempt {attempt}: status {status} after SIGTERM amid changes")
            expect(took < 2.0, f"attempt {attempt}: serve took {took:.2f} s to end")
        finally:
            serve.kill()


def generated_stream(cli, work):
    """A 2 Mbit/s stream of 3 s, made by `cli gen` in `work`: its path."""
    os.makedirs(work, exist_ok=True)
    ts = os.path.join(work, "s.trp")
    subprocess.run([cli, "gen", "-o", ts, "--rate-mbps", "2", "--seconds", "3"], check=True,
                   capture_output=True, timeout=60)
    return ts


def main():
    cli, work = sys.argv[1], sys.argv[2]
    ts = generated_stream(cli, work)
    with_engine = "--engine" in sys.argv[3:]
    receiver = Receiver(6 if with_engine else 3)
    try:
        if with_engine:
            engine(cli, work, ts, receiver)
            stop_amid_changes(cli, work, ts, receiver)
        else:
            basic(cli, work, ts, receiver)
    finally:
        receiver.stop()
    print("serve_test: passed")


if __name__ == "__main__":
    main()
