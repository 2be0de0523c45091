"""Exceptions of the veruz package."""
from __future__ import annotations

from typing import List, Optional


class VeruzError(Exception):
    """Base class of every error the package raises."""


class RuntimeNotFoundError(VeruzError):
    """No OpenCL runtime could be brought up (no device library, or the emulated runtime is
    missing or another one is already loaded in this process)."""


class LibraryError(VeruzError):
    """A library call refused or failed.

    Attributes:
        function: the C function that was called (e.g. ``"ZMCDeWarpProcess"``).
        code: its return value (``ZMCDeWarpProcess``: 0; ``ZMCWarpFusionProcess``: a negative
            OpenCL status such as -30 for ``CL_INVALID_VALUE``).
        error_lines: the library's error lines written during the call
            (``<source>(<line>) OpenCL returned error: <status> (<name>)``).
        output: everything the library wrote to standard output and error during the call.
    """

    def __init__(self, function: str, code: int, message: str,
                 error_lines: Optional[List[str]] = None, output: str = "") -> None:
        self.function = function
        self.code = code
        self.error_lines = list(error_lines or [])
        self.output = output
        text = f"{function} returned {code}: {message}"
        if self.error_lines:
            text += "; library error line: " + " | ".join(self.error_lines)
        super().__init__(text)


class MotionError(VeruzError):
    """A motion-library call returned a negative status.

    Attributes:
        function: the C function that was called.
        code: the status (e.g. -4 for a sample out of order).
        status_text: the library's own text for the status.
        accepted: for sample feeds, how many samples were kept before the refused one.
    """

    def __init__(self, function: str, code: int, status_text: str,
                 accepted: Optional[int] = None) -> None:
        self.function = function
        self.code = code
        self.status_text = status_text
        self.accepted = accepted
        text = f"{function} returned {code} ({status_text})"
        if accepted is not None:
            text += f" after accepting {accepted} samples"
        super().__init__(text)
