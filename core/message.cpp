/*
 * The destructors sit here because delete needs the complete payload types; a null payload is
 * fine.
 */
#include "core/message.h"

#include "core/fluke_reading.h"
#include "core/measure_request.h"
#include "core/raw_data.h"

namespace korvalin {

RawDataMessage::~RawDataMessage() { delete buffer; }

TriggMessage::~TriggMessage() { delete request; }

FlukeMeasurementMessage::~FlukeMeasurementMessage() { delete reading; }

} // namespace korvalin
