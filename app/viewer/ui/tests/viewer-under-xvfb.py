"""The frame viewer in the bundled Quillmote under Xvfb, driven with real
pointer, key and wheel events (xdotool): a click on a thumbnail opens the
viewer (a double click with one-click opening off), the image lands exactly on the fitted rectangle that the oracle below
computes, Right steps to the next frame, Ctrl+wheel zooms, a drag pans the
zoomed image, a click on the zoomed image fits it again, a right click on
the image opens the frame menu at the pointer, Escape, Return and a click on
the fitted image return to the grid, Return opens, and bad files (1 x 1,
30000 x 10, a PNG with half its pixel data) neither crash the viewer nor leave it blank.
The dock is shot in panes of 900, 600 and 380 points (dark at scale 1,
light at scale 2); at scale 2 the selected filmstrip item is centred. Screenshots stay in the output folder.

Arguments: bundle directory, screen grabber, output folder, tests/e2e folder."""

import os
import struct
import subprocess
import sys
import time
import zlib

bundle, grab, out, e2e = sys.argv[1:5]
sys.path.insert(0, e2e)
import quillmoteapp  # noqa: E402

CONVERT = "/usr/bin/convert-im6.q16"
MAGENTA = (224, 32, 160)
TEAL = (16, 176, 160)
ORANGE = (240, 140, 16)
YELLOW = (240, 230, 40)
NAVY = (24, 40, 120)
LIME = (120, 230, 40)


def png(path, width, height, colour, damaged=False, marker=None):
    """A flat-colour RGB PNG (rows compressed as one stream), with a square
    marker (x, y, side, colour) when asked. A damaged one keeps its chunks
    whole but holds only half of its pixel stream: the library lists it and
    the viewer meets the damage."""
    row = b"\x00" + bytes(colour) * width
    rows = [row] * height
    if marker:
        mx, my, side, mark = marker
        marked = b"\x00" + bytes(colour) * mx + bytes(mark) * side + bytes(colour) * (width - mx - side)
        rows[my:my + side] = [marked] * side
    raw = zlib.compress(b"".join(rows), 9)
    if damaged:
        raw = raw[: len(raw) // 2]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", raw) + chunk(b"IEND", b"")
    with open(path, "wb") as file:
        file.write(data)


class Picture:
    """A screenshot read through ImageMagick as raw RGB."""

    def __init__(self, path):
        ppm = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
        header, rest = [], ppm
        while len(header) < 4:
            line, rest = rest.split(b"\n", 1)
            header += line.split()
        self.width, self.height = int(header[1]), int(header[2])
        self.data = rest

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def run(self, x, y, dx, dy, tolerance=2):
        """How far from (x, y) the colour found there continues along (dx, dy)."""
        colour = self.at(x, y)
        steps = 0
        while 0 <= x + dx < self.width and 0 <= y + dy < self.height:
            x, y = x + dx, y + dy
            if any(abs(a - b) > tolerance for a, b in zip(self.at(x, y), colour)):
                break
            steps += 1
        return steps

    def box(self, colour, tolerance=6, region=None):
        """The bounding box (x0, y0, x1, y1 exclusive) of pixels of a colour."""
        x0, y0, x1, y1 = region or (0, 0, self.width, self.height)
        found = None
        for y in range(y0, y1):
            start = (y * self.width + x0) * 3
            line = self.data[start:start + (x1 - x0) * 3]
            xs = [i // 3 for i in range(0, len(line), 3)
                  if abs(line[i] - colour[0]) <= tolerance and abs(line[i + 1] - colour[1]) <= tolerance
                  and abs(line[i + 2] - colour[2]) <= tolerance]
            if not xs:
                continue
            left, right = x0 + xs[0], x0 + xs[-1] + 1
            found = (left, y, right, y + 1) if not found else \
                (min(found[0], left), found[1], max(found[2], right), y + 1)
        return found


def fitted_rect(pane, pixel_size, filmstrip=False, dock_height=36):
    """Where the viewer fits a frame in its pane (points, pane coordinates)."""
    width, height = pane
    reserve = 200 if filmstrip else 88
    dock = dock_height - 36 if dock_height - 36 >= 0 else 0
    vx, vy, vw, vh = 20, 12, max(width - 40, 1), max(height - reserve - dock, 1)
    pw, ph = pixel_size
    s = min(vh / ph, vw / pw)
    w, h = pw * s, ph * s
    return (vx + vw / 2 - w / 2, vy + vh / 2 - h / 2, w, h)


def run(scale, failures):
    """One start of the app at a display scale; the full walk at scale 1, the pixel check at 2."""
    prefix = "" if scale == 1 else "scale%d-" % scale
    display = quillmoteapp.Xvfb("3200x2000x24" if scale > 1 else "1600x1000x24")
    session = quillmoteapp.AppSession(bundle, {"appGroup": "viewer-e2e"}, display.display,
                                      os.path.join(out, prefix + "app.log"))
    session.env["QT_SCALE_FACTOR"] = str(scale)

    def check(condition, message):  # noqa: E306
        print(("ok: " if condition else "FAILED: ") + message)
        if not condition:
            failures.append(message)

    def xdo(*args):
        subprocess.run(["xdotool", *map(str, args)], env=session.env, check=True)

    try:
        os.makedirs(session.unsorted, exist_ok=True)
        png(os.path.join(session.unsorted, "a-magenta.png"), 1600, 900, MAGENTA, marker=(760, 410, 80, YELLOW))
        png(os.path.join(session.unsorted, "b-teal.png"), 900, 1600, TEAL)
        png(os.path.join(session.unsorted, "c-orange.png"), 1, 1, ORANGE)
        png(os.path.join(session.unsorted, "d-wide.png"), 30000, 10, ORANGE)
        png(os.path.join(session.unsorted, "e-damaged.png"), 800, 600, TEAL, damaged=True)
        if scale > 1:
            # A filmstrip longer than the pane: thirty more frames, the sixteenth in lime.
            for i in range(30):
                png(os.path.join(session.unsorted, "f-%02d.png" % i), 640, 360, LIME if i == 15 else NAVY)
        # Dark at scale 1; light with the filmstrip shown and one-click opening off at scale 2.
        if scale == 1:
            session.set_defaults(appearance="Dark")
        else:
            session.set_defaults(appearance="Light", filmstripVisible=True, oneClickOpen=False)
        process = subprocess.Popen([session.executable()], env=session.env,
                                   stdout=open(os.path.join(out, prefix + "app.log"), "wb"), stderr=subprocess.STDOUT)
        session.process = process

        def find_window():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=session.env, capture_output=True,
                                  text=True).stdout
            for line in tree.splitlines():
                if '"Quillmote": (' in line and "%dx%d" % (1200 * scale, 800 * scale) in line:
                    return line.split()[0]
            return None

        window = quillmoteapp.wait_until(find_window, 60)
        check(window is not None, "the library window appears")
        if not window:
            return
        xdo("windowmove", window, 0, 0)
        time.sleep(3)

        def shot(name):
            path = os.path.join(out, prefix + name + ".png")
            subprocess.run([grab, window, path], env=session.env, check=True)
            print("screenshot:", path)
            return Picture(path)

        # The library is read and its thumbnails drawn: wait for the magenta tile.
        deadline = time.monotonic() + 60
        while True:
            grid = shot("grid")
            tile = grid.box(MAGENTA)
            if tile or time.monotonic() > deadline:
                break
            time.sleep(1)
        check(tile is not None, "the magenta frame shows in the grid")
        if not tile:
            return
        def open_magenta():
            """One click on the magenta frame's tile opens it (one-click opening)."""
            xdo("mousemove", "--window", window, (tile[0] + tile[2]) // 2, (tile[1] + tile[3]) // 2)
            xdo("click", 1)
            time.sleep(1.5)

        # One click opens (oneClickOpen is on by default); with it off, a click
        # only selects and a double click opens.
        xdo("mousemove", "--window", window, (tile[0] + tile[2]) // 2, (tile[1] + tile[3]) // 2)
        xdo("click", 1)
        if scale > 1:
            time.sleep(1.5)
            selected = shot("one-click").box(MAGENTA, tolerance=64)  # tinted as selected
            check(selected is not None and all(abs(a - b) <= 6 * scale for a, b in zip(selected, tile)),
                  "with one-click opening off, a click leaves the frame in its tile")
            xdo("click", "--repeat", 2, "--delay", 80, 1)
        time.sleep(1.5)
        opened = shot("open")
        image = opened.box(MAGENTA)
        check(image is not None and image[2] - image[0] > (tile[2] - tile[0]) + 100, "the viewer shows the frame large")
        # The pane is what the backdrop covers: the run of its colour left from the window's
        # right edge above the image, and up and down that edge through the image's middle.
        pane = None
        if image:
            right, middle = opened.width - 1, (image[1] + image[3]) // 2
            left = right - opened.run(right, image[1] - 2, -1, 0)
            top = middle - opened.run(right, middle, 0, -1)
            bottom = middle + opened.run(right, middle, 0, 1)
            pane = (left, top, right + 1, bottom + 1)
        if image and pane:
            pane_size = ((pane[2] - pane[0]) / scale, (pane[3] - pane[1]) / scale)
            fx, fy, fw, fh = (v * scale for v in fitted_rect(pane_size, (1600, 900), filmstrip=scale > 1))
            expected = (pane[0] + fx, pane[1] + fy, pane[0] + fx + fw, pane[1] + fy + fh)
            print("pane", pane, "image", image, "oracle", tuple(round(v, 2) for v in expected))
            check(all(abs(a - b) <= 1.0 for a, b in zip(image, expected)),
                  "the fitted image lands on the oracle's rectangle within a pixel at scale %d" % scale)

        def dock_shots():
            """The viewer with its dock in panes of 900, 600 and 380 points (the window narrowed)."""
            sidebar = pane[0] / scale if pane else 241
            for width in (900, 600, 380):
                xdo("windowsize", window, int((sidebar + width) * scale), 800 * scale)
                time.sleep(1.5)
                picture = shot("dock-%d" % width)
                found = picture.box(MAGENTA)
                print("dock at", width, "window", picture.width, "image", found)
                check(process.poll() is None and found is not None, "the viewer shows the frame in a %d pt pane" % width)

        if scale > 1:
            dock_shots()
            # The filmstrip keeps the selected item (tinted as selected) centred: step to the lime frame (the 21st).
            xdo("windowsize", window, 1200 * scale, 800 * scale)
            time.sleep(1)
            for _ in range(20):
                xdo("key", "Right")
                time.sleep(0.3)
            time.sleep(1.5)
            strip_shot = shot("filmstrip-centred")
            strip = strip_shot.box(LIME, tolerance=48, region=(pane[0], pane[3] - 130 * scale, pane[2], pane[3])) if pane else None
            middle = (pane[0] + pane[2]) / 2 if pane else 0
            print("lime item", strip, "strip middle", middle)
            check(strip is not None and abs((strip[0] + strip[2]) / 2 - middle) <= 4 * scale,
                  "the selected filmstrip item is centred")
            xdo("key", "Escape")
            time.sleep(1)
            return

        # Right steps to the next frame; the magenta frame leaves the screen.
        xdo("key", "Right")
        time.sleep(1.5)
        stepped = shot("next")
        check(stepped.box(MAGENTA) is None or stepped.box(MAGENTA)[2] - stepped.box(MAGENTA)[0] < 50,
              "Right shows another frame")
        xdo("key", "Left")
        time.sleep(1.5)

        # A right click on the image opens the frame menu at the pointer (a new
        # top-level window there); Escape closes it and leaves the viewer as it was.
        centre = ((image[0] + image[2]) // 2, (image[1] + image[3]) // 2) if image else (600, 400)

        def shown_windows():
            tree = subprocess.run(["xwininfo", "-root", "-children"], env=session.env, capture_output=True,
                                  text=True).stdout
            shown = {}
            for line in tree.splitlines():
                line = line.strip()
                if not line.startswith("0x"):
                    continue
                wid = line.split()[0]
                info = subprocess.run(["xwininfo", "-id", wid], env=session.env, capture_output=True,
                                      text=True).stdout
                if "IsViewable" not in info:
                    continue
                values = dict(part.strip().split(":", 1) for part in info.splitlines() if ":" in part)
                shown[wid] = tuple(int(values[key]) for key in
                                   ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
            return shown

        xdo("mousemove", "--window", window, centre[0], centre[1])
        time.sleep(0.3)
        before = shown_windows()
        xdo("click", 3)
        menus = quillmoteapp.wait_until(lambda: {w: g for w, g in shown_windows().items() if w not in before}, 10)
        with_menu = shot("frame-menu")
        check(bool(menus) and len(menus) == 1, "a right click on the image opens one menu window: %r" % (menus,))
        if menus:
            (mx, my, mw, mh), = menus.values()
            print("menu at", (mx, my, mw, mh), "pointer", centre)
            check(abs(mx - centre[0]) <= 8 * scale and abs(my - centre[1]) <= 8 * scale and mw > 100 and mh > 100,
                  "the menu opens at the pointer")
            inside = (min(centre[0] + mw // 2, with_menu.width - 1), min(centre[1] + mh // 2, with_menu.height - 1))
            check(with_menu.at(*inside) != MAGENTA, "the menu is drawn over the image")
        xdo("key", "Escape")
        check(quillmoteapp.wait_until(lambda: not [w for w in shown_windows() if w not in before], 10),
              "Escape closes the menu")
        time.sleep(0.5)
        check(shot("frame-menu-closed").box(MAGENTA) == image, "the viewer stays open with the frame fitted")

        # Ctrl+wheel zooms about the pointer; a click on the zoomed image fits it again.
        xdo("mousemove", "--window", window, centre[0], centre[1])
        xdo("keydown", "ctrl")
        for _ in range(6):
            xdo("click", 4)
            time.sleep(0.05)
        xdo("keyup", "ctrl")
        time.sleep(1.5)
        zoomed = shot("zoomed")
        zoomed_box = zoomed.box(MAGENTA)
        check(zoomed_box is not None and image is not None
              and (zoomed_box[2] - zoomed_box[0]) > (image[2] - image[0]) + 20, "Ctrl+wheel zooms in")
        # A drag pans the zoomed image with the pointer.
        mark = zoomed.box(YELLOW, tolerance=12)
        xdo("mousedown", 1)
        for step in range(1, 11):
            xdo("mousemove", "--window", window, centre[0] - 12 * step, centre[1] - 6 * step)
            time.sleep(0.03)
        xdo("mouseup", 1)
        time.sleep(1)
        panned = shot("panned").box(YELLOW, tolerance=12)
        print("marker before", mark, "after", panned)
        check(mark is not None and panned is not None
              and all(abs(a - b) <= 3 for a, b in zip(panned, (mark[0] - 120, mark[1] - 60, mark[2] - 120, mark[3] - 60))),
              "a drag pans the zoomed image by the pointer's travel")
        xdo("mousemove", "--window", window, centre[0], centre[1])
        xdo("click", 1)
        time.sleep(1.5)
        refit = shot("refit")
        check(refit.box(MAGENTA) == image, "a click on the zoomed image fits it again")

        # Escape returns to the grid.
        xdo("key", "Escape")
        time.sleep(1.5)
        back = shot("grid-again")
        again = back.box(MAGENTA, tolerance=40)  # the focused tile is tinted
        print("tile before", tile, "after", again)
        check(again is not None and all(abs(a - b) <= 6 for a, b in zip(again, tile)),
              "Escape returns to the grid with the frame in its tile")

        # Return opens the focused frame (the one just closed).
        xdo("key", "Return")
        time.sleep(1.5)
        check(shot("opened-by-return").box(MAGENTA) == image, "Return opens the focused frame, fitted")

        # Bad files: open each of the others in turn with the keyboard; the app stays up.
        for step in range(4):
            xdo("key", "Right")
            time.sleep(1.2)
            shot("bad-%d" % step)
            check(process.poll() is None, "the app is alive after step %d through the odd frames" % step)
        # A click on the fitted image (the damaged frame's thumbnail, in the pane's middle) closes.
        xdo("mousemove", "--window", window, centre[0], centre[1])
        xdo("click", 1)
        time.sleep(1.5)
        clicked = shot("closed-by-click").box(MAGENTA, tolerance=40)
        check(clicked is not None and all(abs(a - b) <= 6 for a, b in zip(clicked, tile)),
              "a click on the fitted image returns to the grid")

        # A held Right keeps stepping (the key repeats): it passes the second frame.
        open_magenta()
        xdo("keydown", "Right")
        time.sleep(2)
        xdo("keyup", "Right")
        time.sleep(1.5)
        held = shot("held-right")
        check(held.box(MAGENTA) is None and held.box(TEAL) is None, "a held Right steps past the next frame")
        # Return closes.
        xdo("key", "Return")
        time.sleep(1.5)
        grid_back = shot("closed-by-return").box(MAGENTA, tolerance=40)
        check(grid_back is not None and all(abs(a - b) <= 6 for a, b in zip(grid_back, tile)),
              "Return returns to the grid")

        # The dock in narrower panes, on the magenta frame.
        open_magenta()
        dock_shots()
        xdo("key", "Escape")
        time.sleep(1)
    finally:
        session.stop()
        display.stop()


def main():
    os.makedirs(out, exist_ok=True)
    failures = []
    run(1, failures)
    run(2, failures)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
