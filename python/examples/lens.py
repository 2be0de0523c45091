"""Lens correction from Python: a photo -> an NV21 frame -> the lens mesh of a calibration ->
the library's dewarp (on the emulated runtime) -> a before/after PNG.

    python lens.py                                  # a chart photographed through a barrel lens
    python lens.py --photo shot.jpg --calibration camera.yml --max-error 0.1

Needs OpenCV for the picture work (pip install opencv-python-headless)."""
from __future__ import annotations

import argparse
import tempfile
from pathlib import Path

import cv2
import numpy as np

import veruz

BARREL = """%YAML:1.0
---
image_width: 1280
image_height: 960
camera_matrix: !!opencv-matrix
   rows: 3
   cols: 3
   dt: d
   data: [ 1000., 0., 642., 0., 1000., 478., 0., 0., 1. ]
distortion_coefficients: !!opencv-matrix
   rows: 1
   cols: 5
   dt: d
   data: [ -0.32, 0.12, 0.0008, -0.0005, -0.02 ]
"""


def chart(width: int, height: int) -> np.ndarray:
    """A checkerboard with a grid of lines: straight lines show what the lens bends."""
    y, x = np.mgrid[0:height, 0:width]
    board = (((x // 80) + (y // 80)) % 2 * 180 + 40).astype(np.uint8)
    board[(x % 80 < 2) | (y % 80 < 2)] = 250
    return cv2.cvtColor(board, cv2.COLOR_GRAY2BGR)


def photograph(scene: np.ndarray, cal: veruz.Calibration) -> np.ndarray:
    """The scene as the lens records it: each recorded pixel shows the scene where the lens's
    inverse puts it."""
    h, w = scene.shape[:2]
    pts = np.stack(np.meshgrid(np.arange(w), np.arange(h)), -1).reshape(-1, 1, 2)
    und = cv2.undistortPoints(pts.astype(np.float64), cal.K, cal.D, P=cal.K)
    mx = und[:, 0, 0].reshape(h, w).astype(np.float32)
    my = und[:, 0, 1].reshape(h, w).astype(np.float32)
    return cv2.remap(scene, mx, my, cv2.INTER_LINEAR, borderValue=(16, 16, 16))


def to_nv21(bgr: np.ndarray) -> veruz.Frame:
    h, w = bgr.shape[:2]
    i420 = cv2.cvtColor(bgr, cv2.COLOR_BGR2YUV_I420)
    y = i420[:h]
    u = i420[h: h + h // 4].reshape(h // 2, w // 2)
    v = i420[h + h // 4:].reshape(h // 2, w // 2)
    return veruz.Frame.from_arrays(y, np.stack([v, u], axis=-1), "nv21")


def to_bgr(frame: veruz.Frame) -> np.ndarray:
    nv21 = np.concatenate([frame.y, frame.uv.reshape(frame.height // 2, frame.width)])
    return cv2.cvtColor(np.ascontiguousarray(nv21), cv2.COLOR_YUV2BGR_NV21)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--photo", help="photo taken through the calibrated lens (default: a chart)")
    ap.add_argument("--calibration", help="OpenCV calibration file (default: a barrel lens)")
    ap.add_argument("--max-error", type=float, default=0.1, help="mesh interpolation error, px")
    ap.add_argument("--runtime", default="qualcomm", choices=veruz.EMULATED_RUNTIMES)
    ap.add_argument("-o", "--out", default="before-after.png")
    args = ap.parse_args()

    cal_path = args.calibration
    if cal_path is None:
        cal_path = str(Path(tempfile.mkdtemp()) / "barrel.yml")
        Path(cal_path).write_text(BARREL)
    cal = veruz.load_calibration(cal_path)
    if args.photo:
        photo = cv2.imread(args.photo)
        if photo is None:
            raise SystemExit(f"cannot read {args.photo}")
    else:
        photo = photograph(chart(cal.width, cal.height), cal)
    h, w = (photo.shape[0] // 2 * 2, photo.shape[1] // 2 * 2)
    photo = photo[:h, :w]

    mesh_x, mesh_y, report = veruz.lens_mesh(cal, size=(w, h), max_error=args.max_error)
    print(f"lens mesh: {report.nodes[0]}x{report.nodes[1]} nodes, interpolation error max "
          f"{report.max_error:.4f} px, RMS {report.rms_error:.4f} px")

    veruz.use_emulated_runtime(args.runtime)
    src, dst = to_nv21(photo), veruz.Frame(w, h)
    dst.fill_black()
    with veruz.Dewarp(w, h, nodes=report.nodes) as dewarp:
        dewarp.process(src, dst, mesh_x, mesh_y,
                       platform="qualcomm" if args.runtime == "qualcomm" else "mtk")
    expected = veruz.reference.dewarp(src, veruz.Frame(w, h), mesh_x, mesh_y)
    same = np.array_equal(dst.y, expected.y) and np.array_equal(dst.uv, expected.uv)
    print(f"dewarp: {w}x{h} on the emulated {args.runtime} runtime; the kernel's model "
          f"{'agrees sample for sample' if same else 'DIFFERS'}")
    side = np.concatenate([to_bgr(src), to_bgr(dst)], axis=1)
    cv2.imwrite(args.out, cv2.resize(side, (side.shape[1] // 2, side.shape[0] // 2),
                                     interpolation=cv2.INTER_AREA))
    print(f"wrote {args.out} (before | after)")


if __name__ == "__main__":
    main()
