// A stand-in image library that lacks the reading entry.
extern "C" __attribute__((visibility("default"))) int ReadPicture(void*, const char*) {
    return 0;
}
