// Lowering of OpenCL C source for a host compiler without cl_khr_fp16: half types become float,
// read_imageh results are rounded to half precision exactly (round to nearest even), and the
// extension pragma is dropped. Works on whole tokens; comments, strings and line numbers are kept.
#pragma once

#include <string>

namespace devicesim {

struct Fp16Lowering {
    std::string text;  // the program text to hand to the host compiler
    int replaced = 0;  // tokens rewritten, pragma lines dropped included
};

Fp16Lowering LowerFp16(const std::string& source);

// The helper definitions placed in front of every lowered program (ends with "#line 1").
const char* Fp16Prelude();

}  // namespace devicesim
