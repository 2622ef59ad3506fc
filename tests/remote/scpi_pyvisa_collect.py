# A real SCPI client taking a whole measure remotely: route the electrodes,
# set the transmitter up and switch it on, set the receiver channels up,
# trigger, wait for the collection and read the samples back in binary and
# in ASCII. The words are decoded here, independently of the instrument.
# Prints "key value" lines.
import struct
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
out.append("idn " + inst.query("*IDN?"))


def wait_for_collection():
    # The operation condition answers 16 while the collection runs.
    for _ in range(1000000):
        if inst.query("STAT:OPER:COND?") == "0":
            return
    raise RuntimeError("the collection did not end")


# Wenner spread: A = electrode 1 on transmitter line 0, B = 4 on line 1,
# M = 2 and N = 3 on channel 0's lines 2 and 3; electrodes 5 and 6 on
# channel 1's lines 4 and 5. Board 0, row = line, column = electrode.
inst.write("OPEN:ALL")
inst.write("CLOS (@0!0!1,0!1!4,0!2!2,0!3!3,0!4!5,0!5!6)")

inst.write("SOUR:CURRENTMAX 0.1;CURRENTMIN 0.001")
out.append("opc " + inst.query("SOUR:DOAUTOSETUP;*OPC?"))
inst.query("SOUR:WAITFORAUTOSETUP;*OPC?")
for _ in range(1000000):
    if inst.query("SOUR:READY?") == "1":
        break
inst.write("SOUR:ON")

inst.write("SENS:INIT")
inst.write("SENS:STATE OFF, (@1:13)")
inst.write("SENS:STATE ON, (@1)")
inst.write("SENS:RANGEID 0, (@0:1)")
inst.write("SWE:RATE 1000")
inst.write("SWE:POIN 50")
inst.write("FORM BIN")
scale = inst.query("SENS:SCAL? 0, (@0:1)").split(",")
offset = inst.query("SENS:OFFSET? 0, (@0:1)").split(",")
out.append("calibration " + " ".join(v.strip() for v in scale + offset))

inst.write("*TRG")
wait_for_collection()
inst.write("DATA?")
raw = inst.read_bytes(50 * 4 * 3)
out.append("binary-bytes %d" % len(raw))
# Anything beyond the budget would come before this reply.
out.append("binary-after " + inst.query("*OPC?"))
for (w,) in struct.iter_unpack("<I", raw):
    channel = (w >> 24) & 0xF
    value = w & 0xFFFFFF
    if value & 0x800000:
        value -= 1 << 24
    mark = (w >> 16) & 0xFF
    out.append("word %d %d %d %d" % (channel, w >> 28, 0 if channel == 14 else value, mark))
# The collection has been read out: nothing comes before the 1.
out.append("second-read " + inst.query("DATA?;*OPC?"))

inst.write("SWE:POIN 5")
inst.write("FORM ASC")
inst.write("*TRG")
wait_for_collection()
# The read-out keeps to what the trigger asked for.
inst.write("SWE:POIN 1")
inst.write("DATA?")
for _ in range(5):
    out.append("ascii " + "|".join(inst.read().split("\t")))
out.append("ascii-after " + inst.query("*OPC?"))
out.append("errors " + inst.query("SYST:ERR?"))
inst.close()
rm.close()
print("\n".join(out))
