// Copier collections in Casperon's process adding copiers that the copier simulator serves, with snmpd as
// each one's agent, through the real validator manager and validators: the collection fixture with the
// validators, the manager, the web-service driver and its bridge and the flows collection (which a save asks)
// registered, and the simulated copiers
// mapped for the server by the bus's activation environment.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "com/comobject.h"
#include "copier_event_sink.h"
#include "copiers_process.h"
#include "testsupport/copier_sim.h"
#include "testsupport/peers.h"

namespace quellin::testing {

using CopiersSink = mirelto::testing::EventSink<&DIID__IVarnoXBCopiersEvents>;

// The simulated copiers: an XML-page copier, a web-service copier, a legacy copier and, on 127.0.0.1 for the
// name "localhost", another XML-page copier.
inline constexpr char kPageCopier[] = "127.0.0.2";
inline constexpr char kServiceCopier[] = "127.0.0.3";
inline constexpr char kLegacyCopier[] = "127.0.0.4";
inline constexpr char kNamedCopier[] = "127.0.0.1";
// Nothing answers there.
inline constexpr char kSilentAddress[] = "127.0.0.250";

class SimulatedCopiers : public CopiersProcess {
public:
    static void StopCopiers();

protected:
    // The simulated copiers start with the first suite and run until the program ends.
    static void SetUpTestSuite();
    void SetUp() override;

    // A sink advised on the collection's events.
    CComObject<CopiersSink>* Advise(IVarnoXBCopiers* collection);
    // The page requests the simulated copier has had.
    static std::size_t RequestsOf(const std::string& address);
    // The server's document saved to its data file, and xmllint's answer to the XPath on its CONTENTS.
    void Save();
    std::string Saved(const std::string& xpath);
    // The CLSID its IPersist answers.
    static std::string ClassOf(IVarnoXBCopier* driver);

private:
    static inline std::unique_ptr<tessaly::testing::CopierSimulator> simulator_;
    static inline std::vector<std::unique_ptr<tessaly::net::testing::SnmpAgent>> agents_;
    static inline std::string agentMap_;
    static inline std::filesystem::path scratch_;
    std::vector<CComPtr<IDispatch>> sinks_;
};

} // namespace quellin::testing
