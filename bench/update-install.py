#!/usr/bin/env python3
"""Download, verify, extract and swap of a real bundle archive: the updater
(quillmote_update_install_bench) against the loopback https server, beside
`curl -so a && sha256sum a && tar -xJf a && mv` in the same run. Prints one
line: update_install archive_bytes=… updater_s=… floor_s=… ratio=… (medians;
goal ratio <= 1.5).

usage: update-install.py BENCH_EXECUTABLE BUNDLE [RUNS]
"""
import base64
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
FEED_SERVER = os.path.join(SOURCE, "app", "updates", "updater", "tests", "feed_server.py")


def run(*arguments, **options):
    return subprocess.run(list(arguments), check=True, capture_output=True, **options).stdout


def set_info(bundle, values):
    path = os.path.join(bundle, "Contents", "Info.json")
    with open(path) as file:
        info = json.load(file)
    info.update(values)
    os.unlink(path)  # may be a hard link
    with open(path, "w") as file:
        json.dump(info, file, indent=2)


def main():
    executable, bundle = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = tempfile.mkdtemp(prefix="qupdbench", dir="/tmp")
    os.chmod(work, 0o700)
    path = lambda *names: os.path.join(work, *names)  # noqa: E731
    server = None
    try:
        # Key, authority, server.
        run("openssl", "genpkey", "-algorithm", "ed25519", "-out", path("signing.pem"))
        public_key = base64.b64encode(run("openssl", "pkey", "-in", path("signing.pem"), "-pubout",
                                          "-outform", "DER")[-32:]).decode()
        with open(path("leaf.ext"), "w") as file:
            file.write("subjectAltName=IP:127.0.0.1\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("openssl", "req", "-x509", *ec, "-days", "1", "-subj", "/CN=Bench Authority", "-keyout", path("ca.key"),
            "-out", path("ca.pem"))
        run("openssl", "req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", path("leaf.key"), "-out", path("leaf.csr"))
        run("openssl", "x509", "-req", "-in", path("leaf.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-days", "1", "-extfile", path("leaf.ext"), "-out", path("leaf.pem"))

        # The installed copy (reset before each run from a pristine one) and
        # the archive of the next build.
        pristine = path("pristine", "Quillmote.app")
        os.makedirs(os.path.dirname(pristine))
        run("cp", "-a", bundle, pristine)
        build = int(json.load(open(os.path.join(pristine, "Contents", "Info.json")))["CFBundleVersion"])
        os.makedirs(path("next"))
        run("cp", "-al", pristine, path("next", "Quillmote.app"))
        set_info(path("next", "Quillmote.app"), {"CFBundleVersion": str(build + 1)})
        with open(path("update.tar.xz"), "wb") as out:
            tar = subprocess.Popen(["tar", "-C", path("next"), "-cf", "-", "Quillmote.app"], stdout=subprocess.PIPE)
            subprocess.run(["xz", "-T0", "-6", "-c"], stdin=tar.stdout, stdout=out, check=True)
            assert tar.wait() == 0
        with open(path("update.tar.xz"), "rb") as file:
            archive = file.read()

        server = subprocess.Popen([sys.executable, FEED_SERVER, "--routes", path("routes.json"), "--log",
                                   path("requests.jsonl"), "--cert", path("leaf.pem"), "--key", path("leaf.key")],
                                  stdout=subprocess.PIPE, text=True)
        with open(path("routes.json"), "w") as file:
            json.dump({}, file)
        port = int(server.stdout.readline().split()[1])
        base = "https://127.0.0.1:%d" % port
        feed = json.dumps({"schemaVersion": 1, "items": [{
            "build": build + 1, "version": "bench", "date": "2026-12-18", "channel": "stable",
            "minimumSystemVersion": "1", "informationOnly": False,
            "archive": {"url": base + "/update.tar.xz", "length": len(archive),
                        "sha256": hashlib.sha256(archive).hexdigest()}}]}).encode()
        with open(path("feed.json"), "wb") as file:
            file.write(feed)
        signature = run("openssl", "pkeyutl", "-sign", "-rawin", "-inkey", path("signing.pem"), "-in",
                        path("feed.json"))
        with open(path("feed.json.sig"), "w") as file:
            file.write(base64.b64encode(signature).decode())
        with open(path("routes.json"), "w") as file:
            json.dump({"/feed.json": {"file": path("feed.json")}, "/feed.json.sig": {"file": path("feed.json.sig")},
                       "/update.tar.xz": {"file": path("update.tar.xz")}}, file)

        installed = path("prefix", "quillmote", "Quillmote.app")
        env = dict(os.environ, QUILLMOTE_TEST_CA_FILE=path("ca.pem"))
        for name in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
            env[name] = path(name.lower())
            os.makedirs(env[name], exist_ok=True)

        def reset():
            shutil.rmtree(path("prefix"), ignore_errors=True)
            shutil.rmtree(path("xdg_cache_home"), ignore_errors=True)
            shutil.rmtree(path("xdg_state_home"), ignore_errors=True)
            os.makedirs(os.path.dirname(installed))
            run("cp", "-al", pristine, installed)
            set_info(installed, {"QuillmoteInstalledLocation": installed})
            run("sync")

        updater_times, floor_times = [], []
        floor = ('curl -so a --cacert "$1" "$2" && sha256sum a >/dev/null && mkdir x && tar -xJf a -C x '
                 '&& mv -T x/Quillmote.app "$3.new" && mv -T "$3" "$3.old" && mv -T "$3.new" "$3"')
        for _ in range(runs):
            reset()
            output = run(executable, base + "/feed.json", public_key, installed, str(build), path("downloads"),
                         env=env, text=True)
            updater_times.append(float(output.split()[-1]))
            assert json.load(open(os.path.join(installed, "Contents", "Info.json")))["CFBundleVersion"] \
                == str(build + 1), "the updater installed the next build"

            reset()
            shutil.rmtree(path("floor"), ignore_errors=True)
            os.makedirs(path("floor"))
            start = time.perf_counter()
            subprocess.run(["bash", "-c", floor, "floor", path("ca.pem"), base + "/update.tar.xz", installed],
                           cwd=path("floor"), check=True)
            floor_times.append(time.perf_counter() - start)

        updater_s, floor_s = statistics.median(updater_times), statistics.median(floor_times)
        print("update_install archive_bytes=%d runs=%d updater_s=%.3f floor_s=%.3f ratio=%.2f"
              % (len(archive), runs, updater_s, floor_s, updater_s / floor_s), flush=True)
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
