// The pictures a program carries as resources of type DATA, as Qt byte arrays.
#pragma once

#include <QByteArray>

// The bytes of resource DATA/`id`; empty when the program does not carry it.
QByteArray ResourceBytes(int id);
