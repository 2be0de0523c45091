/* Stand-in for the Mali driver library: the loader only checks that it loads. */
__attribute__((visibility("default"))) int fake_mali_driver(void) {
    return 1;
}
