/* A library that only depends on libVERUZLib: looking up an OpenCL name in it finds the product
 * library's own entry points, so the loader must refuse it as a runtime (and close it again). */
int veruz_self_shim_marker(void) {
    return 1;
}
