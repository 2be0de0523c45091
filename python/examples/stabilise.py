"""Stabilisation from Python: simulated shaky footage of a chart (a known orientation path, a
global shutter, the lens's distortion) -> a gyro log -> the stabiliser's mesh per frame -> the
library's dewarp -> before/after PNGs and a plot of the raw and the smoothed camera angles.

    python stabilise.py --frames 60 --out-dir stabilised/

Needs OpenCV and matplotlib (pip install opencv-python-headless matplotlib), and a motion
library with the stabiliser's calls."""
from __future__ import annotations

import argparse
from pathlib import Path

import cv2
import numpy as np

import veruz

W, H = 640, 480
K = np.array([[520.0, 0, 320], [0, 520.0, 240], [0, 0, 1]])
D = np.array([-0.25, 0.07, 0.0, 0.0, 0.0])
FPS = 30.0
MS = 1_000_000


def angles(t: np.ndarray) -> np.ndarray:
    """The true camera angles (rad, about x, y, z) at times t: hand shake at a few Hz."""
    a = np.stack([0.010 * np.sin(2 * np.pi * 2.1 * t) + 0.004 * np.sin(2 * np.pi * 7.3 * t),
                  0.012 * np.sin(2 * np.pi * 1.7 * t + 1) + 0.003 * np.sin(2 * np.pi * 9.1 * t),
                  0.006 * np.sin(2 * np.pi * 3.3 * t + 2)], axis=1)
    return a


def rotation(a: np.ndarray) -> np.ndarray:
    return cv2.Rodrigues(a.reshape(3, 1))[0]


def render(scene: np.ndarray, a: np.ndarray) -> np.ndarray:
    """The scene at infinity seen by the rotated camera through the lens."""
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    und = cv2.undistortPoints(np.stack([x.ravel(), y.ravel()], -1).reshape(-1, 1, 2), K, D)
    rays = np.concatenate([und.reshape(-1, 2), np.ones((x.size, 1))], axis=1)
    world = rays @ rotation(a).T  # camera-to-world
    p = world @ K.T
    mx = (p[:, 0] / p[:, 2]).reshape(H, W).astype(np.float32)
    my = (p[:, 1] / p[:, 2]).reshape(H, W).astype(np.float32)
    return cv2.remap(scene, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)


def body_rate(t: np.ndarray, dt: float = 1e-4) -> np.ndarray:
    """Angular velocity in camera axes, R'(t) = R(t) [w]x, by finite differences."""
    out = np.empty((t.size, 3))
    for k, tk in enumerate(t):
        r0 = rotation(angles(np.array([tk - dt]))[0])
        r1 = rotation(angles(np.array([tk + dt]))[0])
        w = cv2.Rodrigues(r0.T @ r1)[0].ravel() / (2 * dt)
        out[k] = w
    return out


def quaternion_angles(q: np.ndarray) -> np.ndarray:
    """Rotation vector of a unit quaternion (w, x, y, z)."""
    w, v = q[0], q[1:]
    s = np.linalg.norm(v)
    return v * (2 * np.arctan2(s, w) / s) if s > 1e-12 else v * 2


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--frames", type=int, default=60)
    ap.add_argument("--out-dir", default="stabilised")
    ap.add_argument("--runtime", default="qualcomm", choices=veruz.EMULATED_RUNTIMES)
    args = ap.parse_args()
    out = Path(args.out_dir)
    out.mkdir(parents=True, exist_ok=True)

    y, x = np.mgrid[0:H, 0:W]
    scene = ((((x // 40) + (y // 40)) % 2) * 170 + 50).astype(np.uint8)
    scene = cv2.cvtColor(scene, cv2.COLOR_GRAY2BGR)
    frame_t = np.arange(args.frames) / FPS
    gyro_t = np.arange(0, frame_t[-1] + 0.2, 0.001)  # 1 kHz
    cal = veruz.Calibration(K, D, W, H)
    out_size = (576, 432)
    veruz.use_emulated_runtime(args.runtime)
    platform = "qualcomm" if args.runtime == "qualcomm" else "mtk"
    raw, smooth = [], []
    with veruz.Stabiliser(cal, (W, H), out_size, nodes=(33, 25), margin=0.12, smoothing_s=0.4,
                          lookahead=3) as stab, \
            veruz.Dewarp(W, H, *out_size, nodes=(33, 25)) as dewarp:
        stab.add_gyro((gyro_t * 1e9).astype(np.int64), body_rate(gyro_t))
        for k, t in enumerate(frame_t):
            stab.add_frame(int(t * 1e9))
        for k, t in enumerate(frame_t[:-3]):
            mx, my, motion = stab.mesh(k)
            bgr = render(scene, angles(np.array([t]))[0])
            i420 = cv2.cvtColor(bgr, cv2.COLOR_BGR2YUV_I420)
            u = i420[H: H + H // 4].reshape(H // 2, W // 2)
            v = i420[H + H // 4:].reshape(H // 2, W // 2)
            src = veruz.Frame.from_arrays(i420[:H], np.stack([v, u], -1))
            dst = veruz.Frame(*out_size)
            dewarp.process(src, dst, mx, my, platform=platform)
            raw.append(quaternion_angles(motion.real_q))
            smooth.append(quaternion_angles(motion.virtual_q))
            if k % 10 == 0:
                nv21 = np.concatenate([dst.y, dst.uv.reshape(out_size[1] // 2, out_size[0])])
                after = cv2.cvtColor(np.ascontiguousarray(nv21), cv2.COLOR_YUV2BGR_NV21)
                after = cv2.copyMakeBorder(after, 24, 24, 32, 32, cv2.BORDER_CONSTANT)
                cv2.imwrite(str(out / f"frame{k:03d}.png"), np.concatenate([bgr, after], 1))
            print(f"frame {k + 1}/{args.frames - 3}: mesh and dewarp done"
                  f"{' (smoothing limited)' if motion.limited else ''}")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    raw_deg, smooth_deg = np.degrees(np.array(raw)), np.degrees(np.array(smooth))
    fig, axes = plt.subplots(3, 1, sharex=True, figsize=(8, 6))
    for i, name in enumerate("xyz"):
        axes[i].plot(frame_t[: len(raw)], raw_deg[:, i], label="camera")
        axes[i].plot(frame_t[: len(raw)], smooth_deg[:, i], label="stabilised")
        axes[i].set_ylabel(f"about {name} (deg)")
    axes[0].legend()
    axes[-1].set_xlabel("time (s)")
    fig.savefig(out / "angles.png", dpi=100)
    print(f"wrote {out}/frame*.png (before | after) and {out}/angles.png")


if __name__ == "__main__":
    main()
