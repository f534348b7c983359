#!/usr/bin/python3
"""A Modbus RTU server on a serial port that serves function 69 like an RQ-604
module, built on pymodbus, as an independent peer for the DMSER380 driver.

Usage: pymodbus_f69_server.py <serial port> [baud]

Function 69 request (after the function code): 0, 8, address, command,
sub-code, D0..D4. Answer: 0, 8, address, command, status, D0..D4.
  command 102 (read config):  D3 = byte at page SubCode, address D1
  command 103 (write config): stores D3 at page SubCode, address D1
  command 200 (identify):     D1..D4 = "RQ-6", "04  ", "1.00" for parts 0, 1, 2
  command 90:                 exception 02 (illegal data address)
  command 91:                 exception 04 (slave device failure)
  anything else:              status 20 (unknown command)
"""
import logging
import struct
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.pdu import ModbusExceptions, ModbusRequest, ModbusResponse
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

logging.getLogger().setLevel(logging.CRITICAL)

CONFIG = {}
IDENT = [b"RQ-6", b"04  ", b"1.00"]


class CarriesEight:
    """Data after the function code: count 0, 8 and the eight carried bytes."""

    function_code = 69
    _rtu_frame_size = 14

    def encode(self):
        return struct.pack(">H", 8) + bytes(self.values)

    def decode(self, data):
        self.values = list(data[2:10])


class TarnetResponse(CarriesEight, ModbusResponse):
    def __init__(self, values=None, **kwargs):
        ModbusResponse.__init__(self, **kwargs)
        self.values = values or [0] * 8


class TarnetRequest(CarriesEight, ModbusRequest):
    def __init__(self, values=None, **kwargs):
        ModbusRequest.__init__(self, **kwargs)
        self.values = values or [0] * 8

    def execute(self, context):
        address, command, sub, d0, d1, d2, d3, d4 = self.values
        if command == 90:
            return self.doException(ModbusExceptions.IllegalAddress)
        if command == 91:
            return self.doException(ModbusExceptions.SlaveFailure)
        status, data = 0, [0, 0, 0, 0, 0]
        if command == 102:
            data = [d0, d1, d2, CONFIG.get((sub, d1), 0), 0]
        elif command == 103:
            CONFIG[(sub, d1)] = d3
            data = [d0, d1, d2, d3, d4]
        elif command == 200 and sub < 3:
            data = [sub + 1] + list(IDENT[sub])
        else:
            status = 20
        return TarnetResponse([address, command, status] + data)


def main():
    port = sys.argv[1]
    baud = int(sys.argv[2]) if len(sys.argv) > 2 else 19200
    block = ModbusSequentialDataBlock(0, [0] * 16)
    slave = ModbusSlaveContext(di=block, co=block, hr=block, ir=block)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    StartSerialServer(context=context, framer=ModbusRtuFramer, port=port, baudrate=baud,
                      custom_functions=[TarnetRequest])


if __name__ == "__main__":
    main()
