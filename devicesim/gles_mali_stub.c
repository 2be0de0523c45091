/* Stand-in for the Mali driver library: its presence is all the product library looks for. */
void devsim_gles_mali_stub(void) {}
