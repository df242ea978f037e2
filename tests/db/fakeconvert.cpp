// Test stand-ins for the image conversion library.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#if defined(FAKE_CONVERT_ok)
// Wraps the source bytes in JPEG start and end markers: enough for the store's checks.
extern "C" __attribute__((visibility("default"))) int InvertImage(const char* src, const char* dst)
{
    std::ifstream in(src, std::ios::binary);
    if (!in)
        return 1;
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(dst, std::ios::binary);
    out << "\xFF\xD8\xFF\xE0" << body << "\xFF\xD9";
    return out ? 0 : 1;
}
#elif defined(FAKE_CONVERT_nofile)
extern "C" __attribute__((visibility("default"))) int InvertImage(const char*, const char*)
{
    return 0;
}
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 0; }
#endif
