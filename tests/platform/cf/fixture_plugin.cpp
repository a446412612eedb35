// The smallest plug-in: one exported function for the loader's tests.

extern "C" __attribute__((visibility("default"))) int GetAnswer() {
    return 42;
}
