#pragma once

#include <QtGlobal>

#include <memory>

// A run of bytes in a block that more than one record keeps: the block lives while any of them
// holds it, so that the same bytes are kept once.
struct SharedBytes {
    std::shared_ptr<const char[]> block;
    const char* data = nullptr;
    qsizetype size = 0;
};
