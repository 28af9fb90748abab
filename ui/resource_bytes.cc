/*
 * Copies the bytes of resource DATA/id into a new Qt byte array.
 */
#include "ui/resource_bytes.h"

#include "common/resource.h"

QByteArray ResourceBytes(int id) {
    const auto bytes = FindResource("DATA", id);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}
