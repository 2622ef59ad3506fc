#ifndef KORVALIN_REMOTE_SCPI_COMMON_H
#define KORVALIN_REMOTE_SCPI_COMMON_H

// The common commands, the error-queue and version queries and the
// operation condition: the identity of the instrument and a small status
// model of three process-wide values and the server's error queue.

#include "remote/scpi_cmd.h"

namespace korvalin {

// Process-wide, 0 at program start, touched only on the server's thread.
struct ScpiStatus {
    static int s_ese; // event status enable (*ESE)
    static int s_esr; // event status: bit 0 set by *OPC, cleared by *CLS and *RST
    static int s_sre; // service request enable (*SRE)
};

// The brand and article number that open the identity reply.
constexpr const char* kScpiIdentityPrefix = "ORVA, 52 8100 ZZ,";

class CLS : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class ValueCmd : public ScpiCmd {
public:
    uint8_t Parse(uint8_t index, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t suffixCount,
                  const uint32_t suffixes[SCPI_MAX_SUFFIXES]) override;
    std::int32_t value = 0;
};

class ESE : public ValueCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class ESE_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class ESR_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class IDN_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class OPC : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class OPC_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class RST : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class SRE : public ValueCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class SRE_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class STB_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class TST_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class WAI : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class SYSTEM_ERROR_NEXT_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class SYSTEM_VERSION_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

class STATUS_OPERATION_CONDITION_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override;
};

} // namespace korvalin

#endif
