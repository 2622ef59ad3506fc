# A real SCPI client for the server tests: pyvisa with its pure-Python
# backend over a raw TCP socket. Prints one answer per line.
import sys

import pyvisa

port = int(sys.argv[1])
rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource(
    "TCPIP::127.0.0.1::%d::SOCKET" % port,
    read_termination="\r\n",
    write_termination="\n",
    timeout=10000,
)
out = []
out.append(inst.query("*IDN?"))
inst.write("*IDN?;SYST:ERR?")
out.append(inst.read())
out.append(inst.read())
inst.write("FOO;*IDN?")
out.append(inst.query("*ESR?"))
out.append(inst.query("SYST:ERR?"))
inst.write("*IDN?;STAT:PRES")
out.append(inst.read())
out.append(inst.query("SYST:ERR?"))
inst.write("BAR")
out.append(inst.query("*ESE 2;*STB?"))
out.append(inst.query("*ESE 0;*STB?"))
out.append(inst.query("*SRE 12;*RST;*SRE?"))
out.append(inst.query("SYST:ERR?"))
inst.close()
rm.close()
print("\n".join(out))
