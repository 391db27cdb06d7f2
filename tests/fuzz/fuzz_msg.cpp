// Fuzz target for the readers of outside bytes in the common services: message
// reads over a received message, the tokenizer, the number readers and the
// file-name helpers. Every read must stay inside its input.
#include "common/common.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the read pattern; the rest is the message.
    uint8_t pattern = data[0];
    std::vector<uint8_t> message(data + 1, data + size);
    net_received = SizeBuffer{};
    net_received.data = message.data();
    net_received.capacity = net_received.length = static_cast<int>(message.size());
    MSG_StartReading();
    for (int i = 0; i < 64 && !read_failed; ++i) {
        switch ((pattern + i) % 9) {
            case 0: MSG_GetChar(); break;
            case 1: MSG_GetByte(); break;
            case 2: MSG_GetShort(); break;
            case 3: MSG_GetLong(); break;
            case 4: MSG_GetFloat(); break;
            case 5: MSG_GetString(); break;
            case 6: MSG_GetCoord(); break;
            case 7: MSG_GetAngle(); break;
            default: MSG_GetString(); break;
        }
    }
    net_received = SizeBuffer{};

    std::vector<char> text(data + 1, data + size);
    text.push_back(0);
    for (const char* p = COM_ParseToken(text.data()); p; p = COM_ParseToken(p)) {
        if (std::strlen(parse_token) >= MAX_TOKEN) __builtin_trap();
    }
    Str_ToInt(text.data());
    Str_ToNumber(text.data());
    char out[16];
    Path_StripExtension(text.data(), out, sizeof(out));
    Path_BaseName(text.data(), out, sizeof(out));
    Path_Extension(text.data());
    Path_SkipDirs(text.data());
    char path[32];
    Str_CopyBounded(path, text.data(), sizeof(path));
    Path_DefaultExtension(path, sizeof(path), ".cfg");
    return 0;
}
