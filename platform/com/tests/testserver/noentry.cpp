// A library without the entry points of an in-process server.
extern "C" [[gnu::visibility("default")]] int tessalyNotAServer();

int tessalyNotAServer() {
    return 1;
}
