/*
 * Shrinks a thread's parse buffers after each frame to a size derived from that frame's text. On
 * glibc it then returns freed heap to the system, but only if anything shrank.
 */
#include <quorvel/connector/ParseBufferTrim.h>

#include <quorvel/connector/BufferRetentionLimit.h>
#include <quorvel/connector/ListedIds.h>
#include <quorvel/connector/ShapedFrameReader.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace QuorvelOmniverseConnector {

void ParseBufferTrim::trimAfterFrame(size_t textSize, FrameBuilder& builder,
                                     FrameContent& content) {
    thread_local BufferRetentionLimit limit;
    const size_t keepBytes = limit.afterUse(textSize);
    // Each trim runs into a local first, so the || below cannot skip any of them.
    const bool builderTrimmed = builder.trim(keepBytes);
    const bool idsTrimmed = ListedIds::forThread().trim(keepBytes);
    const bool readerTrimmed = ShapedFrameReader::forThread().releaseOversized(textSize, keepBytes);
    if (content.trim(keepBytes) || builderTrimmed || idsTrimmed || readerTrimmed) {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }
}

}  // namespace QuorvelOmniverseConnector
