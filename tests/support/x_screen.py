"""Windows and pixels read straight from an X server through Xlib (ctypes), in the test's own process: a window's
pixels, its place, the frame around it and the windows by name, without starting a program for each look (an
ImageMagick screenshot or an xwininfo costs a process start, and a poll makes many)."""

import ctypes
import zlib

_IS_VIEWABLE = 2
_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF
_ANY_PROPERTY_TYPE = 0


def around(points):
    """The smallest rectangle (x, y, width, height) that holds the points."""
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("window_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Picture:
    """A rectangle of a window's pixels as read at one moment: (red, green, blue) at a point of the window. The
    pixels are kept as X sent them, four bytes each (blue, green, red, unused), and taken apart only where looked
    at."""

    def __init__(self, rect, data, stride):
        self.x, self.y, self.width, self.height = rect
        self.data, self.stride = data, stride

    def __call__(self, point):
        """The colour at a point in the window's coordinates; black outside the rectangle read."""
        x, y = point[0] - self.x, point[1] - self.y
        if not (0 <= x < self.width and 0 <= y < self.height):
            return (0, 0, 0)
        i = y * self.stride + 4 * x
        return (self.data[i + 2], self.data[i + 1], self.data[i])

    def __eq__(self, other):
        return isinstance(other, Picture) and (self.x, self.y, self.width, self.height) == \
            (other.x, other.y, other.width, other.height) and self.rgb() == other.rgb()

    def rgb(self):
        """The pixels as three bytes each (red, green, blue), row after row."""
        width, stride = self.width, self.stride
        packed = (self.data[:stride * self.height] if stride == 4 * width else
                  b"".join(self.data[r * stride:r * stride + 4 * width] for r in range(self.height)))
        rgb = bytearray(3 * width * self.height)
        rgb[0::3], rgb[1::3], rgb[2::3] = packed[2::4], packed[1::4], packed[0::4]
        return bytes(rgb)

    def rows(self):
        """The pixels as rows of (red, green, blue)."""
        return [[self((self.x + c, self.y + r)) for c in range(self.width)] for r in range(self.height)]

    def write_png(self, path):
        """Saves the pixels as an 8-bit RGB PNG file, for a person to look at."""
        rgb, line = self.rgb(), 3 * self.width
        raw = b"".join(b"\x00" + rgb[r * line:(r + 1) * line] for r in range(self.height))

        def chunk(kind, body):
            return (len(body).to_bytes(4, "big") + kind + body +
                    (zlib.crc32(kind + body) & 0xFFFFFFFF).to_bytes(4, "big"))

        header = self.width.to_bytes(4, "big") + self.height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 1)) +
                    chunk(b"IEND", b""))


class Screen:
    """One connection to an X server. Windows are named by their ids (a number, or its decimal text as xdotool
    prints it). X errors (a window gone while it is looked at) are ignored: the look then finds nothing."""

    def __init__(self, display):
        x11 = self.x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(_Image)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetPixel.restype = ctypes.c_ulong
        x11.XGetPixel.argtypes = [ctypes.POINTER(_Image), ctypes.c_int, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(_Image)]
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
        x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                              ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                           ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.POINTER(ctypes.c_void_p)]
        x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x11.XSetErrorHandler(ctypes.cast(self.handler, ctypes.c_void_p))
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the display {display}")
        self.root = x11.XDefaultRootWindow(self.display)

    def ask_to_close(self, window):
        """Sends the window what a window manager's close button sends it: WM_DELETE_WINDOW of its WM_PROTOCOLS.
        True when it was sent."""
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = self.x11.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.x11.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.POINTER(_Event)]
        sent = self.x11.XSendEvent(self.display, int(window), 0, 0, ctypes.byref(event)) != 0
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XFlush(self.display)
        return sent

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None

    def _attributes(self, window):
        attributes = _WindowAttributes()
        if not self.x11.XGetWindowAttributes(self.display, int(window), ctypes.byref(attributes)):
            return None
        return attributes

    def picture(self, window, rect=None):
        """The window's pixels (all of it, or the part of the rectangle (x, y, width, height) inside it) as a
        Picture; None when the window cannot be read (gone, unmapped, or the rectangle outside it). A look at a
        few points should read only the rectangle around them: X sends every pixel read."""
        attributes = self._attributes(window)
        if attributes is None:
            return None
        if rect is None:
            rect = (0, 0, attributes.width, attributes.height)
        left, top = max(rect[0], 0), max(rect[1], 0)
        right, bottom = min(rect[0] + rect[2], attributes.width), min(rect[1] + rect[3], attributes.height)
        if right <= left or bottom <= top:
            return None
        rect = (left, top, right - left, bottom - top)
        x, y, w, h = rect
        image = self.x11.XGetImage(self.display, int(window), x, y, w, h, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return None
        try:
            info = image.contents
            if (info.bits_per_pixel == 32 and info.byte_order == 0 and info.red_mask == 0xFF0000 and
                    info.green_mask == 0xFF00 and info.blue_mask == 0xFF):
                # Blue, green, red and a pad byte per pixel, least significant first: the common 24-bit layout.
                return Picture(rect, ctypes.string_at(info.data, info.bytes_per_line * h), info.bytes_per_line)
            data = bytearray(4 * w * h)
            for r in range(h):
                for c in range(w):
                    v = self.x11.XGetPixel(image, c, r)
                    data[4 * (r * w + c):4 * (r * w + c) + 3] = bytes((v & 255, (v >> 8) & 255, (v >> 16) & 255))
            return Picture(rect, bytes(data), 4 * w)
        finally:
            self.x11.XDestroyImage(image)

    def pixel(self, window, point):
        """The colour at one point of a window, (red, green, blue); black when it cannot be read."""
        picture = self.picture(window, (point[0], point[1], 1, 1))
        return picture(point) if picture is not None else (0, 0, 0)

    def geometry(self, window):
        """A window's rectangle on the screen (x, y, width, height) as xwininfo gives it: the outer corner of its
        border, its size inside the border; None when it is gone."""
        attributes = self._attributes(window)
        if attributes is None:
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        border = attributes.border_width
        if not self.x11.XTranslateCoordinates(self.display, int(window), self.root, -border, -border,
                                              ctypes.byref(x), ctypes.byref(y), ctypes.byref(child)):
            return None
        return (x.value, y.value, attributes.width, attributes.height)

    def on_screen(self, window, point):
        """A point of a window (inside its border) in the screen's coordinates; None when the window is gone."""
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not self.x11.XTranslateCoordinates(self.display, int(window), self.root, point[0], point[1],
                                              ctypes.byref(x), ctypes.byref(y), ctypes.byref(child)):
            return None
        return (x.value, y.value)

    def pointer(self):
        """Where the pointer is on the screen."""
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        x, y, window_x, window_y = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        mask = ctypes.c_uint()
        self.x11.XQueryPointer(self.display, self.root, ctypes.byref(root), ctypes.byref(child), ctypes.byref(x),
                               ctypes.byref(y), ctypes.byref(window_x), ctypes.byref(window_y), ctypes.byref(mask))
        return (x.value, y.value)

    def frame(self, window):
        """The rectangle of the window manager's frame around a window, its X border included: the window's
        ancestor that is a child of the root window; None when it is gone."""
        current = int(window)
        for _ in range(32):
            parent = self._parent(current)
            if parent is None:
                return None
            if parent == self.root:
                break
            current = parent
        attributes = self._attributes(current)
        corner = self.geometry(current)
        if attributes is None or corner is None:
            return None
        return corner[:2] + (attributes.width + 2 * attributes.border_width,
                             attributes.height + 2 * attributes.border_width)

    def _query_tree(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x11.XQueryTree(self.display, int(window), ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return None, []
        found = [children[i] for i in range(count.value)]
        if children:
            self.x11.XFree(children)
        return parent.value, found

    def _parent(self, window):
        return self._query_tree(window)[0]

    def property(self, window, name):
        """A window's property as bytes, None when it has none."""
        atom = self.x11.XInternAtom(self.display, name.encode(), 1)
        if not atom:
            return None
        kind, format_, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x11.XGetWindowProperty(self.display, int(window), atom, 0, 1 << 20, 0, _ANY_PROPERTY_TYPE,
                                       ctypes.byref(kind), ctypes.byref(format_), ctypes.byref(count),
                                       ctypes.byref(after), ctypes.byref(data)) != 0:
            return None
        try:
            if not kind.value:
                return None
            size = {8: 1, 16: ctypes.sizeof(ctypes.c_short), 32: ctypes.sizeof(ctypes.c_long)}[format_.value]
            return ctypes.string_at(data.value, size * count.value) if data.value else b""
        finally:
            if data.value:
                self.x11.XFree(data)

    def windows_named(self, name, only_viewable=True):
        """The ids of the windows whose WM_NAME is name, in the order xdotool's search lists them (each level's
        children before their own children); only those viewable (mapped, with their ancestors) unless asked."""
        found = []

        def search(window, depth):
            children = self._query_tree(window)[1]
            for child in children:
                if self.property(child, "WM_NAME") != name.encode():
                    continue
                attributes = self._attributes(child) if only_viewable else None
                if not only_viewable or (attributes is not None and attributes.map_state == _IS_VIEWABLE):
                    found.append(child)
            if depth < 32:
                for child in children:
                    search(child, depth + 1)

        search(self.root, 0)
        return found
