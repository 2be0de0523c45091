"""Camera frames in memory file descriptors, with numpy views of their planes."""
from __future__ import annotations

import mmap
import os
from typing import Optional, Tuple, Union

import numpy as np

from ._native import VImageEx

NV21 = 17  # 8-bit, chroma pairs stored V, U
NV12 = 18  # 8-bit, chroma pairs stored U, V
P010 = 0x2001  # 16-bit elements, the 10-bit value in the low bits; U, V
PACKED10 = 0x2008  # four 10-bit samples in five bytes; U, V

FORMATS = {"nv21": NV21, "nv12": NV12, "p010": P010, "packed10": PACKED10}
_NAMES = {v: k for k, v in FORMATS.items()}
_INT32_MAX = 2**31 - 1

FormatLike = Union[str, int]


def format_code(fmt: FormatLike) -> int:
    """The library's code of a format name ("nv21", "nv12", "p010", "packed10") or code."""
    if isinstance(fmt, str):
        code = FORMATS.get(fmt.lower())
        if code is None:
            raise ValueError(f"unknown format {fmt!r}: use one of {', '.join(FORMATS)}")
        return code
    if isinstance(fmt, (int, np.integer)) and not isinstance(fmt, bool) and int(fmt) in _NAMES:
        return int(fmt)
    raise ValueError(f"unknown format {fmt!r}: use one of {', '.join(FORMATS)} "
                     f"(or 17, 18, 0x2001, 0x2008)")


def format_name(code: int) -> str:
    return _NAMES[code]


def is_8bit(code: int) -> bool:
    return code in (NV21, NV12)


def min_stride(code: int, width: int) -> int:
    """Smallest stride in bytes holding one row of `width` samples."""
    if code == P010:
        return width * 2
    if code == PACKED10:
        return (width + 3) // 4 * 5
    return width


def _as_int(value: object, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    return int(value)


class Frame:
    """A two-plane YUV 4:2:0 frame in a memfd, mapped shared, as a camera hands frames to the
    library.

    The luma plane is `scanline` rows of `stride` bytes; the interleaved chroma plane follows at
    byte ``stride * scanline``; the whole frame is ``stride * scanline * 3 // 2`` bytes.

    Views (numpy arrays onto the mapping itself, no copy):
        ``y``:  ``(height, width)``, row stride `stride` (uint8; uint16 for p010),
        ``uv``: ``(height // 2, width // 2, 2)`` chroma pairs in storage order,
        packed10 frames: ``y`` ``(height, min_stride)`` and ``uv`` ``(height // 2, min_stride)``
        bytes (see :meth:`unpack` and :meth:`pack`),
        ``data``: the whole frame's bytes.

    Close it with :meth:`close` or a ``with`` block (also done on garbage collection). Views
    taken before closing keep the mapping alive until they go; the frame itself refuses use.
    """

    def __init__(self, width: int, height: int, format: FormatLike = "nv21",
                 stride: Optional[int] = None, scanline: Optional[int] = None) -> None:
        self._fd = -1
        self._map: Optional[mmap.mmap] = None
        self._bytes: Optional[np.ndarray] = None
        code = format_code(format)
        width = _as_int(width, "width")
        height = _as_int(height, "height")
        if width < 2 or height < 2 or width % 2 or height % 2:
            raise ValueError(f"frame size {width}x{height} must be even in both directions and "
                             f"at least 2x2 (4:2:0 chroma)")
        if code == PACKED10 and width % 4:
            raise ValueError(f"a packed10 frame's width {width} must be a multiple of 4 "
                             f"(four samples in five bytes)")
        least = min_stride(code, width)
        stride = least if stride is None else _as_int(stride, "stride")
        scanline = height if scanline is None else _as_int(scanline, "scanline")
        if stride < least:
            raise ValueError(f"stride {stride} is shorter than one row of {width} samples of "
                             f"{format_name(code)} ({least} bytes)")
        if code == P010 and stride % 2:
            raise ValueError(f"stride {stride} of a 16-bit frame must be even")
        if scanline < height or scanline % 2:
            raise ValueError(f"scanline {scanline} must be even and at least the height {height}")
        size = stride * scanline * 3 // 2
        if size > _INT32_MAX:
            raise ValueError(f"a frame of {size} bytes is larger than the library's 32-bit "
                             f"sizes allow")
        self.width, self.height, self.format = width, height, code
        self.stride, self.scanline, self.size = stride, scanline, size
        fd = os.memfd_create("veruz-frame", os.MFD_CLOEXEC)
        try:
            os.ftruncate(fd, size)
            mapping = mmap.mmap(fd, size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
        except BaseException:
            os.close(fd)
            raise
        self._fd, self._map = fd, mapping
        self._bytes = np.frombuffer(mapping, dtype=np.uint8)
        self._address = self._bytes.ctypes.data

    # ---- construction from arrays ----

    @classmethod
    def from_arrays(cls, y: np.ndarray, uv: np.ndarray, format: Optional[FormatLike] = None,
                    stride: Optional[int] = None, scanline: Optional[int] = None) -> "Frame":
        """A new frame holding copies of `y` ``(height, width)`` and `uv`
        ``(height // 2, width // 2, 2)``. The format defaults to nv21 for uint8 planes and p010
        for uint16; packed10 takes the planes' bytes as :attr:`y` and :attr:`uv` show them."""
        if not isinstance(y, np.ndarray) or not isinstance(uv, np.ndarray):
            raise TypeError("y and uv must be numpy arrays")
        if format is None:
            if y.dtype == np.uint16:
                format = "p010"
            elif y.dtype == np.uint8:
                format = "nv21"
            else:
                raise TypeError(f"y has dtype {y.dtype}: use uint8 (nv21, nv12, packed10 "
                                f"bytes) or uint16 (p010)")
        code = format_code(format)
        want = np.uint16 if code == P010 else np.uint8
        for name, a in (("y", y), ("uv", uv)):
            if a.dtype != want:
                raise TypeError(f"{name} has dtype {a.dtype}; format {format_name(code)} takes "
                                f"{np.dtype(want).name}")
        if y.ndim != 2:
            raise ValueError(f"y must be 2-D (height, width), not of shape {y.shape}")
        height = y.shape[0]
        if code == PACKED10:
            if y.shape[1] % 5:
                raise ValueError(f"packed10 rows of {y.shape[1]} bytes: a whole number of "
                                 f"five-byte groups is needed")
            width = y.shape[1] // 5 * 4
            uv_shape: Tuple[int, ...] = (height // 2, y.shape[1])
        else:
            width = y.shape[1]
            uv_shape = (height // 2, width // 2, 2)
        if uv.shape != uv_shape:
            raise ValueError(f"uv has shape {uv.shape}; a {width}x{height} "
                             f"{format_name(code)} frame needs {uv_shape}")
        frame = cls(width, height, code, stride, scanline)
        frame.y[...] = y
        frame.uv[...] = uv
        return frame

    # ---- state ----

    @property
    def closed(self) -> bool:
        return self._bytes is None

    def _check_open(self) -> np.ndarray:
        if self._bytes is None:
            raise ValueError("the frame is closed")
        return self._bytes

    @property
    def fd(self) -> int:
        """The memfd (owned by the frame)."""
        self._check_open()
        return self._fd

    @property
    def address(self) -> int:
        """Address of the mapping's first byte."""
        self._check_open()
        return self._address

    @property
    def data(self) -> np.ndarray:
        """The whole frame's bytes (padding rows and columns included)."""
        return self._check_open()

    @property
    def uv_offset(self) -> int:
        """Byte offset of the chroma plane: stride * scanline."""
        return self.stride * self.scanline

    @property
    def dtype(self) -> np.dtype:
        return np.dtype(np.uint16 if self.format == P010 else np.uint8)

    @property
    def y(self) -> np.ndarray:
        """The luma plane's view (see the class documentation)."""
        b = self._check_open()
        item = self.dtype.itemsize
        cols = min_stride(self.format, self.width) if self.format == PACKED10 else self.width
        return np.ndarray((self.height, cols), self.dtype, b, 0, (self.stride, item))

    @property
    def uv(self) -> np.ndarray:
        """The chroma plane's view (see the class documentation)."""
        b = self._check_open()
        if self.format == PACKED10:
            cols = min_stride(self.format, self.width)
            return np.ndarray((self.height // 2, cols), np.uint8, b, self.uv_offset,
                              (self.stride, 1))
        item = self.dtype.itemsize
        return np.ndarray((self.height // 2, self.width // 2, 2), self.dtype, b, self.uv_offset,
                          (self.stride, 2 * item, item))

    def descriptor(self, format: Optional[int] = None) -> VImageEx:
        """The VImageEx the library's calls take: one buffer, fd[1] = 0. `format` overrides the
        format code written into it."""
        self._check_open()
        d = VImageEx()
        d.format = self.format if format is None else format
        d.width, d.height = self.width, self.height
        d.plane[0] = self._address
        d.plane[1] = self._address + self.uv_offset
        d.stride[0], d.scanline[0] = self.stride, self.scanline
        d.fd[0], d.fd[1] = self._fd, 0
        return d

    # ---- helpers ----

    def fill_black(self) -> None:
        """Every byte, padding included, to black: Y 16 and U = V = 128 (8-bit) or Y 64 and
        U = V = 512 (10-bit)."""
        b = self._check_open()
        if is_8bit(self.format):
            b[: self.uv_offset] = 16
            b[self.uv_offset:] = 128
        elif self.format == P010:
            w = b.view(np.uint16)
            w[: self.uv_offset // 2] = 64
            w[self.uv_offset // 2:] = 512
        else:
            # Whole groups from the start of every row, padding included.
            for start, stop, value in ((0, self.uv_offset, 64), (self.uv_offset, self.size, 512)):
                group = pack10(np.full((1, 4), value, np.uint16)).ravel()
                rows = b[start:stop].reshape(-1, self.stride)
                rows[...] = np.resize(group, self.stride)

    def copy(self) -> "Frame":
        """A new frame of the same geometry with the same bytes."""
        f = Frame(self.width, self.height, self.format, self.stride, self.scanline)
        f.data[...] = self.data
        return f

    def unpack(self) -> Tuple[np.ndarray, np.ndarray]:
        """A packed10 frame's samples as uint16: y ``(height, width)``, uv
        ``(height // 2, width // 2, 2)`` (U, V)."""
        if self.format != PACKED10:
            raise ValueError("unpack() reads packed10 frames; other formats have y and uv views")
        y = unpack10(self.y, self.width)
        uv = unpack10(self.uv, self.width).reshape(self.height // 2, self.width // 2, 2)
        return y, uv

    def pack(self, y: np.ndarray, uv: np.ndarray) -> None:
        """Writes uint16 samples (10-bit values) into a packed10 frame."""
        if self.format != PACKED10:
            raise ValueError("pack() writes packed10 frames")
        if y.shape != (self.height, self.width) or uv.shape != (self.height // 2,
                                                                 self.width // 2, 2):
            raise ValueError(f"y {y.shape} and uv {uv.shape} do not fit a {self.width}x"
                             f"{self.height} frame")
        self.y[...] = pack10(y)
        self.uv[...] = pack10(uv.reshape(self.height // 2, self.width))

    def close(self) -> None:
        """Unmaps and closes the memfd; harmless when already closed."""
        if self._bytes is None:
            return
        self._bytes = None
        try:
            if self._map is not None:
                self._map.close()
        except BufferError:
            pass  # views still refer to it: the mapping goes with the last of them
        self._map = None
        os.close(self._fd)
        self._fd = -1

    def __enter__(self) -> "Frame":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"fd {self._fd}"
        return (f"Frame({self.width}x{self.height} {format_name(self.format)}, stride "
                f"{self.stride}, scanline {self.scanline}, {state})")


def unpack10(packed: np.ndarray, width: int) -> np.ndarray:
    """Packed 10-bit rows (uint8, five bytes per four samples, 40-bit little-endian, sample k in
    bits 10k .. 10k + 9) to uint16 samples ``(rows, width)``."""
    packed = np.asarray(packed)
    if packed.dtype != np.uint8 or packed.ndim != 2:
        raise TypeError("packed rows must be a 2-D uint8 array")
    if width % 4 or packed.shape[1] < width // 4 * 5:
        raise ValueError(f"rows of {packed.shape[1]} bytes do not hold {width} samples")
    groups = packed[:, : width // 4 * 5].reshape(packed.shape[0], -1, 5).astype(np.uint64)
    value = np.zeros(groups.shape[:2], np.uint64)
    for k in range(5):
        value |= groups[..., k] << np.uint64(8 * k)
    out = np.empty((packed.shape[0], width // 4, 4), np.uint16)
    for k in range(4):
        out[..., k] = (value >> np.uint64(10 * k)) & np.uint64(0x3FF)
    return out.reshape(packed.shape[0], width)


def pack10(samples: np.ndarray) -> np.ndarray:
    """uint16 samples ``(rows, width)`` (bits 10 .. 15 ignored) to packed 10-bit rows of
    ``width // 4 * 5`` bytes."""
    samples = np.asarray(samples)
    if samples.dtype != np.uint16 or samples.ndim != 2 or samples.shape[1] % 4:
        raise TypeError("samples must be a 2-D uint16 array whose width is a multiple of 4")
    s = (samples.reshape(samples.shape[0], -1, 4) & 0x3FF).astype(np.uint64)
    value = np.zeros(s.shape[:2], np.uint64)
    for k in range(4):
        value |= s[..., k] << np.uint64(10 * k)
    out = np.empty((samples.shape[0], s.shape[1], 5), np.uint8)
    for k in range(5):
        out[..., k] = (value >> np.uint64(8 * k)) & np.uint64(0xFF)
    return out.reshape(samples.shape[0], -1)
