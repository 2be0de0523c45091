# Turns the OpenCL C program file into a C++ unit defining the exported NUL-terminated text
# gkernelSource. Invoked as: cmake -DIN=<file.cl> -DOUT=<file.cpp> -P EmbedKernel.cmake
file(READ ${IN} text)
set(delim "VERUZ_CL_SOURCE")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "kernel text contains the raw-string delimiter")
endif()
file(WRITE ${OUT}.tmp
"// Generated from VERUZLib/VERUZKernels.cl; do not edit.
#include \"clruntime/VERUZExport.h\"
extern \"C\" VERUZ_API const char gkernelSource[] = R\"${delim}(${text})${delim}\";
")
configure_file(${OUT}.tmp ${OUT} COPYONLY)
