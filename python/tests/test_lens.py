"""Lens meshes: the same bytes and error figures as `veruz-warp mesh --calibration`, the same
node count for a maximum error; calibration files as OpenCV writes them; refused inputs."""
from __future__ import annotations

import re

import numpy as np
import pytest

import veruz

LENSES = {  # name: (K, D, size, fisheye)
    "barrel5": ([[520.0, 0, 322.5], [0, 515.0, 238.0], [0, 0, 1]],
                [-0.28, 0.09, 0.0012, -0.0008, -0.012], (640, 480), False),
    "rational8": ([[600.0, 0, 318.0], [0, 598.0, 242.0], [0, 0, 1]],
                  [-0.31, 0.11, 0.0005, 0.0003, -0.02, 0.01, 0.004, -0.003], (640, 480), False),
    "fisheye4": ([[300.0, 0, 321.0], [0, 300.0, 239.0], [0, 0, 1]],
                 [0.05, -0.01, 0.002, -0.0004], (640, 480), True),
}


def write_yaml(path, K, D, size, fisheye) -> str:
    """The layout cv::FileStorage writes (the tool reads it with OpenCV itself)."""
    def matrix(name, rows, cols, values):
        flat = ", ".join(repr(float(v)) for v in np.ravel(values))
        return (f"{name}: !!opencv-matrix\n   rows: {rows}\n   cols: {cols}\n   dt: d\n"
                f"   data: [ {flat} ]\n")
    text = (f"%YAML:1.0\n---\nimage_width: {size[0]}\nimage_height: {size[1]}\n"
            + matrix("camera_matrix", 3, 3, K) + matrix("distortion_coefficients", 1, len(D), D)
            + (f"fisheye_model: 1\n" if fisheye else ""))
    path.write_text(text)
    return str(path)


def tool_mesh(tool, tmp_path, cal_file, extra):
    out = tmp_path / "mesh.f32"
    printed = tool(["mesh", "--calibration", cal_file, "--format", "f32", "-o", out] + extra)
    m = re.search(r"mesh: (\d+)x(\d+) nodes, interpolation error over (\d+) output pixels: "
                  r"max ([0-9.]+) px, RMS ([0-9.]+) px", printed)
    assert m, printed
    nx, ny, pixels = int(m.group(1)), int(m.group(2)), int(m.group(3))
    return out.read_bytes(), (nx, ny), pixels, float(m.group(4)), float(m.group(5))


MESH_CASES = [  # lens, size, out_size, nodes, max_error
    ("barrel5", None, None, (9, 7), None),
    ("barrel5", (1280, 960), (1216, 912), (17, 13), None),
    ("rational8", None, (600, 440), (12, 9), None),
    ("fisheye4", None, None, (9, 7), None),
    ("barrel5", None, None, None, 0.05),
    ("fisheye4", None, (600, 400), None, 0.2),
]


@pytest.mark.parametrize("lens,size,out_size,nodes,max_error", MESH_CASES)
def test_lens_mesh_equals_the_tool(lens, size, out_size, nodes, max_error, tool, tmp_path):
    cal = write_yaml(tmp_path / "cal.yml", *LENSES[lens])
    extra = []
    extra += ["--size", f"{size[0]}x{size[1]}"] if size else []
    extra += ["--out-size", f"{out_size[0]}x{out_size[1]}"] if out_size else []
    extra += ["--nodes", f"{nodes[0]}x{nodes[1]}"] if nodes else []
    extra += ["--max-error", str(max_error)] if max_error else []
    want, want_nodes, pixels, err_max, err_rms = tool_mesh(tool, tmp_path, cal, extra)
    mx, my, report = veruz.lens_mesh(cal, size=size, out_size=out_size, nodes=nodes,
                                     max_error=max_error)
    assert report.nodes == want_nodes and mx.shape == (want_nodes[1], want_nodes[0])
    assert mx.tobytes() + my.tobytes() == want
    # The tool prints 4 decimals; its exact map is OpenCV's float map, this one the lens
    # model's double positions rounded to float: they differ by float rounding only.
    assert report.pixels == pixels
    assert report.max_error == pytest.approx(err_max, abs=1e-4)
    assert report.rms_error == pytest.approx(err_rms, abs=1e-4)
    if max_error:
        assert report.max_error <= max_error and report.met_max_error


def test_lens_mesh_from_arrays_matches_the_file(tmp_path):
    K, D, size, fisheye = LENSES["rational8"]
    cal = write_yaml(tmp_path / "cal.yml", K, D, size, fisheye)
    a = veruz.lens_mesh(cal, nodes=(9, 7), out_size=(600, 440))
    b = veruz.lens_mesh(np.array(K), D, size, out_size=(600, 440), nodes=(9, 7))
    np.testing.assert_array_equal(a[0], b[0])
    np.testing.assert_array_equal(a[1], b[1])


def test_alpha_views_are_opencvs(tool, tmp_path):
    pytest.importorskip("cv2")
    for lens in ("barrel5", "fisheye4"):
        cal = write_yaml(tmp_path / f"{lens}.yml", *LENSES[lens])
        want, nodes, pixels, err_max, _ = tool_mesh(tool, tmp_path, cal,
                                                    ["--alpha", "0.5", "--nodes", "9x7"])
        mx, my, report = veruz.lens_mesh(cal, alpha=0.5, nodes=(9, 7))
        assert mx.tobytes() + my.tobytes() == want
        # This view shows parts outside the input: only pixels with a source inside count.
        assert report.pixels == pixels < 640 * 480
        assert report.max_error == pytest.approx(err_max, abs=1e-4)


def test_calibration_files_written_by_opencv_read_back(tmp_path):
    cv2 = pytest.importorskip("cv2")
    for lens, (K, D, size, fisheye) in LENSES.items():
        for ext in ("yml", "xml", "json"):
            path = str(tmp_path / f"{lens}.{ext}")
            fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
            fs.write("image_width", size[0])
            fs.write("image_height", size[1])
            fs.write("camera_matrix", np.array(K))
            fs.write("distortion_coefficients", np.array(D).reshape(-1, 1))
            if fisheye:
                fs.write("fisheye_model", 1)
            fs.write("rms", 0.25)
            fs.release()
            cal = veruz.load_calibration(path)
            np.testing.assert_array_equal(cal.K, np.array(K))
            np.testing.assert_array_equal(cal.D, np.array(D))
            assert (cal.width, cal.height, cal.fisheye) == (size[0], size[1], fisheye)


BAD_FILES = [  # file text, a word the message names
    ("%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n", "camera_matrix"),
    ("%YAML:1.0\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
     "   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]\ndistortion_coefficients: !!opencv-matrix\n"
     "   rows: 1\n   cols: 3\n   dt: d\n   data: [ 0., 0., 0. ]\nimage_width: 640\n"
     "image_height: 480\n", "terms"),
    ("%YAML:1.0\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
     "   data: [ 1., 0., 0., 0., 1. ]\n", "camera_matrix"),
    ("%YAML:1.0\ncamera_matrix: !!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: d\n"
     "   data: [ 1., 0., 0., 1. ]\ndistortion_coefficients: !!opencv-matrix\n   rows: 1\n"
     "   cols: 4\n   dt: d\n   data: [ 0., 0., 0., 0. ]\nimage_width: 640\nimage_height: 480\n",
     "3x3"),
    ("%YAML:1.0\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
     "   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]\ndistortion_coefficients: !!opencv-matrix\n"
     "   rows: 1\n   cols: 4\n   dt: d\n   data: [ 0., 0., 0., 0. ]\nimage_width: -640\n"
     "image_height: 480\n", "image_width"),
    ("camera_matrix = [1, 0, 0]\n", "FileStorage"),
    ("<opencv_storage><camera_matrix>", "XML"),
    ('{"camera_matrix": 3}', "camera_matrix"),
]


@pytest.mark.parametrize("text,word", BAD_FILES)
def test_bad_calibration_files_are_refused(text, word, tmp_path):
    path = tmp_path / "cal.yml"
    path.write_text(text)
    with pytest.raises(ValueError, match=word):
        veruz.load_calibration(path)


BAD_MESH_ARGS = [  # keyword arguments, exception
    (dict(alpha=1.5), ValueError),
    (dict(alpha=0.5, new_camera=np.eye(3)), ValueError),
    (dict(max_error=0.1, nodes=(9, 7)), ValueError),
    (dict(max_error=-1.0), ValueError),
    (dict(out_size=(700, 480)), ValueError),
    (dict(nodes=(1, 7)), ValueError),
    (dict(size=(640,)), ValueError),
    (dict(max_error=1e-9), ValueError),  # no node count reaches it
]


@pytest.mark.parametrize("kwargs,exc", BAD_MESH_ARGS)
def test_bad_lens_mesh_arguments_are_refused(kwargs, exc, tmp_path):
    cal = write_yaml(tmp_path / "cal.yml", *LENSES["barrel5"])
    with pytest.raises(exc):
        veruz.lens_mesh(cal, **kwargs)
    with pytest.raises(ValueError):
        veruz.lens_mesh(np.eye(3))  # K without D and size
