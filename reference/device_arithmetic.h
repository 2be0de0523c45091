// The floating-point operations in which devices may differ from this host: the kernels' double
// constants (a device without cl_khr_fp64 evaluates them in float) and float division (OpenCL
// allows 2.5 ulp; phone compilers commonly multiply by a reciprocal). The models use these
// helpers at every such operation; the default is the host's (fp64, correctly rounded).
#pragma once

namespace veruz::reference {

struct DeviceArithmetic {
    bool fp64 = true;             // unsuffixed constants are double
    bool approxDivision = false;  // a / b as a * (1 / b), both rounded to float
};

// The arithmetic of the models on this thread.
DeviceArithmetic CurrentArithmetic();

// Sets the models' arithmetic on this thread for the scope's lifetime.
class ScopedArithmetic {
  public:
    explicit ScopedArithmetic(DeviceArithmetic arithmetic);
    ~ScopedArithmetic();
    ScopedArithmetic(const ScopedArithmetic&) = delete;
    ScopedArithmetic& operator=(const ScopedArithmetic&) = delete;

  private:
    DeviceArithmetic saved_;
};

// a / b in float.
float Divide(float a, float b);
// The kernels' `a * 1.0 / b` stored as float.
float WidenedQuotient(int a, int b);
// The kernels' `1.0 / a` stored as float.
float WidenedReciprocal(int a);

}  // namespace veruz::reference
