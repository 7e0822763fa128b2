// A library of the installation folder for the loader's tests.
extern "C" __attribute__((visibility("default"))) int tessaly_test_answer();

int tessaly_test_answer() {
    return 42;
}
