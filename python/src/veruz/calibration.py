"""Camera calibrations as OpenCV's FileStorage writes them (YAML, XML or JSON), read without
OpenCV: camera_matrix (3x3), distortion_coefficients (4, 5, 8, 12 or 14 terms of the pinhole
model, or the 4 fisheye terms), image_width, image_height, and fisheye_model: 1 for the fisheye
model."""
from __future__ import annotations

import json
import math
import os
import re
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from typing import Any, Dict, List, NoReturn, Union

import numpy as np

PathLike = Union[str, "os.PathLike[str]"]


@dataclass
class Calibration:
    """A lens: camera matrix K (3x3, pixels of the calibrated size), distortion terms in
    OpenCV's order, the model, and the size K belongs to."""

    K: np.ndarray
    D: np.ndarray
    width: int
    height: int
    fisheye: bool = False
    path: str = field(default="", compare=False)

    def __post_init__(self) -> None:
        self.K = np.asarray(self.K, dtype=np.float64).reshape(3, 3) if np.size(self.K) == 9 \
            else _fail(self.path, "camera_matrix must be 3x3")
        self.D = np.asarray(self.D, dtype=np.float64).ravel()
        n = self.D.size
        if not np.all(np.isfinite(self.K)) or not np.all(np.isfinite(self.D)):
            _fail(self.path, "camera_matrix and distortion_coefficients must be finite")
        if self.fisheye and n != 4:
            _fail(self.path, f"distortion_coefficients has {n} terms; the fisheye model takes 4")
        if not self.fisheye and n not in (4, 5, 8, 12, 14):
            _fail(self.path, f"distortion_coefficients has {n} terms; the pinhole model takes "
                             f"4, 5, 8, 12 or 14")
        for name in ("width", "height"):
            v = getattr(self, name)
            if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or v <= 0:
                _fail(self.path, "image_width and image_height must be positive integers")
            setattr(self, name, int(v))

    def scaled_to(self, width: int, height: int) -> "Calibration":
        """The same lens for frames of another size: fx, cx scaled by the width ratio, fy, cy by
        the height ratio."""
        K = self.K.copy()
        sx, sy = width / self.width, height / self.height
        K[0, 0] *= sx
        K[0, 2] *= sx
        K[1, 1] *= sy
        K[1, 2] *= sy
        return Calibration(K, self.D.copy(), width, height, self.fisheye, self.path)

    def describe(self) -> str:
        return f"{'fisheye' if self.fisheye else 'pinhole'}, {self.D.size} terms"


def _fail(path: str, message: str) -> NoReturn:
    raise ValueError(f"{path}: {message}" if path else message)


def load_calibration(path: PathLike) -> Calibration:
    """Reads a calibration file (YAML, XML or JSON as cv::FileStorage writes it).

    Raises ValueError naming the file and the key when the file is not one."""
    path = os.fspath(path)
    nodes = _read_any(path)
    return _calibration_from(path, nodes)


def load_camera_matrix(path: PathLike) -> np.ndarray:
    """A 3x3 matrix of a FileStorage file: new_camera_matrix, else camera_matrix."""
    path = os.fspath(path)
    cal_nodes = _read_any(path)
    for key in ("new_camera_matrix", "camera_matrix"):
        if key in cal_nodes:
            m = _matrix(path, key, cal_nodes[key])
            if m.size != 9:
                _fail(path, f"{key} must be 3x3")
            return m.reshape(3, 3)
    return _fail(path, "no new_camera_matrix or camera_matrix")


def _read_any(path: str) -> Dict[str, Any]:
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise ValueError(f"{path}: cannot read the file ({e.strerror})") from None
    s = text.lstrip()
    if s.startswith("<"):
        return _read_xml(path, text)
    if s.startswith("{"):
        return _read_json(path, text)
    return _read_yaml(path, text)


def _calibration_from(path: str, nodes: Dict[str, Any]) -> Calibration:
    if "camera_matrix" not in nodes:
        _fail(path, "no camera_matrix")
    K = _matrix(path, "camera_matrix", nodes["camera_matrix"])
    if K.shape != (3, 3):
        _fail(path, "camera_matrix must be a 3x3 matrix")
    for key in ("distortion_coefficients", "image_width", "image_height"):
        if key not in nodes:
            _fail(path, f"no {key}")
    D = _matrix(path, "distortion_coefficients", nodes["distortion_coefficients"])
    if D.ndim != 2 or min(D.shape) != 1:
        _fail(path, "distortion_coefficients must be a row or column of finite numbers")
    fish = nodes.get("fisheye_model")
    fisheye = isinstance(fish, int) and not isinstance(fish, bool) and fish != 0
    width, height = nodes["image_width"], nodes["image_height"]
    if not isinstance(width, int) or not isinstance(height, int):
        _fail(path, "image_width and image_height must be positive integers")
    return Calibration(K, D.ravel(), width, height, fisheye, path)


def _matrix(path: str, key: str, node: Any) -> np.ndarray:
    if not isinstance(node, dict) or not {"rows", "cols", "data"} <= set(node):
        _fail(path, f"{key} is not an opencv-matrix")
    rows, cols, data = node["rows"], node["cols"], node["data"]
    if not isinstance(rows, int) or not isinstance(cols, int) or rows < 1 or cols < 1:
        _fail(path, f"{key} has no valid rows and cols")
    if not isinstance(data, list) or len(data) != rows * cols or \
            not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in data):
        _fail(path, f"{key} must hold {rows * cols} numbers")
    m = np.array(data, dtype=np.float64).reshape(rows, cols)
    if not np.all(np.isfinite(m)):
        _fail(path, f"{key} must hold finite numbers")
    return m


def _scalar(text: str) -> Any:
    t = text.strip().strip('"').strip("'")
    if re.fullmatch(r"[-+]?\d+", t):
        return int(t)
    low = t.lower()
    if low in (".nan", "nan"):
        return math.nan
    if low in (".inf", "+.inf", "inf"):
        return math.inf
    if low in ("-.inf", "-inf"):
        return -math.inf
    try:
        return float(t)
    except ValueError:
        return t


def _read_yaml(path: str, text: str) -> Dict[str, Any]:
    """OpenCV's YAML subset: top-level `key: value` lines and `key: !!opencv-matrix` blocks of
    rows, cols, dt and a bracketed data list that may span lines."""
    lines = text.splitlines()
    if not lines or not lines[0].startswith("%YAML"):
        _fail(path, "not an OpenCV FileStorage file (no %YAML header, XML or JSON)")
    out: Dict[str, Any] = {}
    i, current = 1, None
    while i < len(lines):
        raw = lines[i].split("#", 1)[0].rstrip()
        i += 1
        if not raw.strip() or raw.strip() == "---":
            continue
        indented = raw[0] in " \t"
        m = re.match(r"\s*([A-Za-z_][A-Za-z0-9_]*)\s*:\s*(.*)$", raw)
        if not m:
            _fail(path, f"line {i}: cannot read {raw.strip()!r}")
        key, value = m.group(1), m.group(2).strip()
        if not indented:
            current = None
            if value.startswith("!!opencv-matrix") or value == "":
                current = out.setdefault(key, {})
                continue
            out[key] = _scalar(value)
            continue
        if current is None:
            continue  # a nested node of a key this reader does not use
        if key == "data":
            body = value
            while "]" not in body and i < len(lines):
                body += " " + lines[i].split("#", 1)[0]
                i += 1
            if not body.startswith("[") or "]" not in body:
                _fail(path, f"line {i}: data must be a bracketed list")
            items = body[1: body.index("]")].split(",")
            current["data"] = [_scalar(v) for v in items if v.strip()]
        else:
            current[key] = _scalar(value)
    return out


def _read_xml(path: str, text: str) -> Dict[str, Any]:
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        return _fail(path, f"not readable XML ({e})")
    if root.tag != "opencv_storage":
        _fail(path, "not an OpenCV FileStorage file (root is not opencv_storage)")
    out: Dict[str, Any] = {}
    for node in root:
        if len(node):
            sub: Dict[str, Any] = {}
            for child in node:
                body = (child.text or "").strip()
                if child.tag == "data":
                    sub["data"] = [_scalar(v) for v in body.split()]
                else:
                    sub[child.tag] = _scalar(body)
            out[node.tag] = sub
        else:
            out[node.tag] = _scalar(node.text or "")
    return out


def _read_json(path: str, text: str) -> Dict[str, Any]:
    try:
        data = json.loads(text)
    except ValueError as e:
        return _fail(path, f"not readable JSON ({e})")
    if not isinstance(data, dict):
        _fail(path, "not an OpenCV FileStorage file")
    return data


def calibration_of(K: Any, D: Any, size: Any, fisheye: bool = False) -> Calibration:
    """A calibration from arrays: K (3x3), D, and the (width, height) K belongs to."""
    w, h = _size(size, "size")
    return Calibration(np.asarray(K, dtype=np.float64), np.asarray(D, dtype=np.float64), w, h,
                       fisheye)


def _size(size: Any, name: str) -> List[int]:
    try:
        w, h = size
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be (width, height)") from None
    for v in (w, h):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or v <= 0:
            raise ValueError(f"{name} must be two positive integers, not {size!r}")
    return [int(w), int(h)]
