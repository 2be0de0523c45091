# The compile settings every part of the product library shares: position-independent, hidden
# unless marked VERUZ_API (the version script then keeps only the exported list), source paths
# relative to the source root (error lines name e.g. GPUEng/OpenCLEngine.cpp), the source root as
# the one include root, the OpenCL headers at the library's target version.
set(VERUZ_CL_DEFINITIONS CL_TARGET_OPENCL_VERSION=200 CL_HPP_TARGET_OPENCL_VERSION=200
    CL_HPP_MINIMUM_OPENCL_VERSION=200 CL_USE_DEPRECATED_OPENCL_1_2_APIS)

function(veruz_product_unit target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${VERUZ_CL_INCLUDE})
  target_compile_definitions(${target} PRIVATE ${VERUZ_CL_DEFINITIONS} VERUZ_BUILDING_LIBRARY)
  target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
  target_link_libraries(${target} PRIVATE veruz_warnings)
endfunction()
