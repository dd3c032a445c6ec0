// Any bytes as a host's state blob, through the state door: it returns in bounded time, and a document
// it accepts holds only finite parameter values and, written out as the instrument writes its state,
// passes the door again. The processor's own use of accepted states (a refused
// blob changes nothing, the output stays finite) is replayed on these inputs by the processor's tests.

#include "io/StateBlobReader.h"
#include "io/XmlGate.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 24))
        return 0;
    const auto document = StateBlobReader::read (data, (int) size, "Tolvo");
    if (!document.has_value())
        return 0;

    for (const auto& child : document->tree)
        if (child.hasProperty ("value") && !std::isfinite ((double) child.getProperty ("value")))
            std::abort(); // a value that is not a finite number got through

    // Saved again as the instrument saves an accepted state, it must load again.
    const auto written = document->tree.toXmlString();
    const auto again = XmlGate::parse (written.toRawUTF8(), written.getNumBytesAsUTF8(), XmlGate::stateLimits,
                                       XmlGate::StrayText::refuse);
    if (again == nullptr)
        std::abort(); // an accepted state does not survive being saved
    for (const auto* child : again->getChildIterator())
        if (child->hasAttribute ("value") && !XmlGate::readNumber (child->getStringAttribute ("value")).has_value())
            std::abort(); // a saved value no longer reads as a number
    return 0;
}
