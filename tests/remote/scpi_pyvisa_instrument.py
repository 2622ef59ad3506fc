# A real SCPI client working the simulated instrument: relay boards, the
# receiver's acquisition set-up, the transmitter and the board's lines.
# Prints one answer per line.
import sys

import pyvisa

port = int(sys.argv[1])
rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource(
    "TCPIP::127.0.0.1::%d::SOCKET" % port,
    read_termination="\r\n",
    write_termination="\n",
    timeout=20000,
)
out = []
# Relays: close one with a hold time, the status of every relay, a bad list.
out.append(inst.query("ROUT:CLOS (@0!1!2), 0.02;*OPC?"))
items = inst.query("ROUT:STAT:ALL?").split()
out.append(str(len(items)))
out.append(items[21])
inst.write("CLOS (@0!1)")
out.append(inst.query("SYST:ERR?"))
# Receiver set-up.
out.append(inst.query("SWE:RATE 1 kHz;RATE?"))
inst.write("SWE:RATE 1001")
out.append(inst.query("SYST:ERR?"))
out.append(inst.query("SENS:STATE OFF, (@0:1);STATE? (@0:1)"))
out.append(inst.query("SENS:RANGEID? (@3)"))
# Transmitter: limits, auto-setup on its worker, waiting for it.
inst.write("SOUR:CURRENTMAX 0.1;CURRENTMIN 0.001")
out.append(inst.query("SOUR:DOAUTOSETUP;*OPC?"))
out.append(inst.query("SOUR:WAITFORAUTOSETUP;*OPC?"))
out.append(inst.query("SOUR:READY?"))
out.append(inst.query("SOUR:IO? 103"))
inst.write("SOUR:POLARITY -5")
# Board lines: readings end in "\n" alone.
inst.write("SYST:IO 'dcdc', 5")
inst.write("SYST:IO? 'extin'")
out.append(inst.read(termination="\n"))
inst.write("SYST:IO? 'nosuchline'")
out.append(inst.query("SYST:ERR?"))
inst.close()
rm.close()
print("\n".join(out))
