#!/usr/bin/python3
"""Independent Modbus peers for the native tests, on pymodbus (Debian's
python3-pymodbus) and on raw sockets.

  tcp-server PORT [SIZE]   pymodbus TCP slave, unit 1, preset tables
  rtu-server DEVICE [SIZE] pymodbus RTU slave, unit 1, on a serial device
  raw-tcp-server PORT MODE raw slave: MODE silent (accepts, never answers),
                           exception7 (answers every request with code 7),
                           or one of the reply faults below; reads of holding
                           registers answer n = (n * 7 + 3) mod 65536
  tcp-client PORT OPS...   pymodbus client against 127.0.0.1:PORT
  load PORT CLIENTS SECS   CLIENTS raw connections each reading one holding
                           register in a loop (one request in flight per
                           connection); prints the answered requests per second
  rtu-client DEVICE OPS... pymodbus client on a serial device
  paced-rtu-server DEVICE BAUD MODE
                           raw RTU slave, unit 1, that writes its replies
                           byte by byte at the pace of BAUD (10 bits a byte),
                           as a real line carries them; MODE normal, or
                           other-unit (answers as unit 7) or other-function
                           (answers with function code + 1), or a reply fault
                           below. Tables: holding
                           n = (n * 7 + 3) mod 65536, coil n = n mod 3 == 0

Write echo faults (raw slaves, codes 5, 6, 15, 16; a write is echoed as it
came unless MODE is one of these and applies to its code): echo-value (a coil's state turned over, a register's
value plus one), echo-address (the address plus one), echo-fewer and
echo-more (the quantity minus or plus one).

Reply faults (raw slaves, holding register reads): other-transaction (TCP
only), short-count and long-count (a byte count and data for one register
fewer or more than asked), count-disagrees (the byte count the quantity asks,
with one register's bytes missing after it); TCP only, long-header (a
header length of 300, past what a reply may hold), hang-up (closes the
connection instead of answering) and cut-short (the first 10 bytes of the
reply, then the close).

A server prints "ready" once it serves. A client prints one JSON line per
operation: {"ok": true, "values": [...]} or {"ok": false, "exception": n}
or {"ok": false, "error": "..."}.
OPS: fc:address:count (reads), 5:address:0|1, 6:address:value,
15:address:b,b,..., 16:address:w,w,...; a "@unit" suffix sets the unit id.

Preset tables of the pymodbus slaves (addresses 0..SIZE-1, SIZE 10 unless
given; from SIZE on, illegal addresses): holding n = 100 + n, input
n = 200 + n, coil n = n odd, discrete n = n even.
"""
import asyncio
import json
import socket
import sys
import threading

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)


def context(size):
    slave = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [n % 2 == 1 for n in range(size)]),
        di=ModbusSequentialDataBlock(0, [n % 2 == 0 for n in range(size)]),
        hr=ModbusSequentialDataBlock(0, [100 + n for n in range(size)]),
        ir=ModbusSequentialDataBlock(0, [200 + n for n in range(size)]),
        zero_mode=True,
    )
    return ModbusServerContext(slaves={1: slave}, single=False)


def tcp_server(port, size):
    from pymodbus.server import StartAsyncTcpServer

    async def run():
        server = await StartAsyncTcpServer(context=context(size), address=("127.0.0.1", port), defer_start=True)
        serving = asyncio.create_task(server.serve_forever())
        # The listener exists only once serve_forever runs: ready means connectable.
        while True:
            try:
                _, writer = await asyncio.open_connection("127.0.0.1", port)
                writer.close()
                break
            except OSError:
                await asyncio.sleep(0.05)
        print("ready", flush=True)
        await serving

    asyncio.run(run())


def rtu_server(device, size):
    from pymodbus.framer.rtu_framer import ModbusRtuFramer
    from pymodbus.server import StartAsyncSerialServer

    async def run():
        server = await StartAsyncSerialServer(context=context(size), framer=ModbusRtuFramer, port=device,
                                              baudrate=9600, defer_start=True)
        await server.start()
        print("ready", flush=True)
        while True:
            await asyncio.sleep(3600)

    asyncio.run(run())


def raw_tcp_server(port, mode):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("ready", flush=True)

    def serve(conn):
        with conn:
            while True:
                data = conn.recv(260)
                if not data:
                    return
                if mode == "exception7" and len(data) >= 8:
                    conn.sendall(data[0:4] + b"\x00\x03" + data[6:7] + bytes([data[7] | 0x80, 7]))
                elif mode == "hang-up" and len(data) >= 12:
                    return
                elif mode == "cut-short" and len(data) >= 12:
                    conn.sendall(tcp_fault_reply(data, "normal")[:10])
                    return
                elif mode != "silent" and len(data) >= 12:
                    conn.sendall(tcp_fault_reply(data, mode))

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


WRITE_CODES = (5, 6, 15, 16)


def write_echo(unit, fc, address, field, mode):
    """The unit-and-PDU body of the reply to a write of FIELD (value or
    quantity) at ADDRESS, with MODE's echo fault."""
    if mode == "echo-address":
        address = (address + 1) % 65536
    elif mode == "echo-value" and fc == 5:
        field = 0x0000 if field == 0xFF00 else 0xFF00
    elif mode == "echo-value" and fc == 6:
        field = (field + 1) % 65536
    elif mode == "echo-fewer" and fc in (15, 16):
        field -= 1
    elif mode == "echo-more" and fc in (15, 16):
        field += 1
    return bytes([unit, fc]) + address.to_bytes(2, "big") + field.to_bytes(2, "big")


def holding_reply(unit, fc, address, count, mode):
    """The PDU-and-unit body of a holding-register read reply with MODE's fault."""
    if mode == "short-count":
        count -= 1
    elif mode == "long-count":
        count += 1
    words = [(n * 7 + 3) % 65536 for n in range(address, address + count)]
    data = b"".join(w.to_bytes(2, "big") for w in words)
    byte_count = len(data)
    if mode == "count-disagrees":
        data = data[:-2]
    if mode == "other-unit":
        unit = 7
    if mode == "other-function":
        fc += 1
    return bytes([unit, fc, byte_count]) + data


def tcp_fault_reply(req, mode):
    transaction = int.from_bytes(req[0:2], "big")
    if mode == "other-transaction":
        transaction += 1
    unit, fc = req[6], req[7]
    if fc in WRITE_CODES:
        body = write_echo(unit, fc, int.from_bytes(req[8:10], "big"), int.from_bytes(req[10:12], "big"), mode)
    else:
        body = holding_reply(unit, fc, int.from_bytes(req[8:10], "big"), int.from_bytes(req[10:12], "big"), mode)
    length = 300 if mode == "long-header" else len(body)
    return transaction.to_bytes(2, "big") + b"\x00\x00" + length.to_bytes(2, "big") + body


def load(port, clients, seconds):
    import time
    request = bytes.fromhex("0001000000060103000000 01".replace(" ", ""))
    counts = [0] * clients
    deadline = time.monotonic() + seconds

    def worker(i):
        conn = socket.create_connection(("127.0.0.1", port))
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with conn:
            while time.monotonic() < deadline:
                conn.sendall(request)
                got = b""
                while len(got) < 11:
                    chunk = conn.recv(64)
                    if not chunk:
                        return
                    got += chunk
                counts[i] += 1

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(clients)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps({"clients": clients, "requests": sum(counts),
                      "perSecond": round(sum(counts) / (time.monotonic() - started))}), flush=True)


def run_ops(client, ops):
    for op in ops:
        unit = 1
        if "@" in op:
            op, u = op.split("@")
            unit = int(u)
        fc, address, arg = op.split(":")
        fc, address = int(fc), int(address)
        try:
            if fc == 1:
                r = client.read_coils(address, int(arg), slave=unit)
            elif fc == 2:
                r = client.read_discrete_inputs(address, int(arg), slave=unit)
            elif fc == 3:
                r = client.read_holding_registers(address, int(arg), slave=unit)
            elif fc == 4:
                r = client.read_input_registers(address, int(arg), slave=unit)
            elif fc == 5:
                r = client.write_coil(address, arg == "1", slave=unit)
            elif fc == 6:
                r = client.write_register(address, int(arg), slave=unit)
            elif fc == 15:
                r = client.write_coils(address, [v == "1" for v in arg.split(",")], slave=unit)
            elif fc == 16:
                r = client.write_registers(address, [int(v) for v in arg.split(",")], slave=unit)
            else:
                raise ValueError("unknown op " + op)
        except Exception as e:  # a time-out or a broken link
            print(json.dumps({"ok": False, "error": str(e)}), flush=True)
            continue
        if r.isError():
            code = getattr(r, "exception_code", None)
            if code is None:
                print(json.dumps({"ok": False, "error": str(r)}), flush=True)
            else:
                print(json.dumps({"ok": False, "exception": code}), flush=True)
        elif fc in (1, 2):
            print(json.dumps({"ok": True, "values": [1 if b else 0 for b in r.bits[:int(arg)]]}), flush=True)
        elif fc in (3, 4):
            print(json.dumps({"ok": True, "values": r.registers}), flush=True)
        else:
            print(json.dumps({"ok": True}), flush=True)


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def paced_rtu_server(device, baud, mode):
    import os
    import time
    import tty

    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    byte_time = 10.0 / baud

    def frame(body):
        c = crc16(body)
        return body + bytes([c & 0xFF, c >> 8])

    def answer(req):
        unit, fc = req[0], req[1]
        address = int.from_bytes(req[2:4], "big")
        count = int.from_bytes(req[4:6], "big")
        if fc in WRITE_CODES:
            return frame(write_echo(unit, fc, address, count, mode))
        if fc == 3 and mode != "normal":
            return frame(holding_reply(unit, fc, address, count, mode))
        if fc == 3:
            words = [(n * 7 + 3) % 65536 for n in range(address, address + count)]
            data = b"".join(w.to_bytes(2, "big") for w in words)
        elif fc == 1:
            bits = bytearray((count + 7) // 8)
            for i, n in enumerate(range(address, address + count)):
                if n % 3 == 0:
                    bits[i // 8] |= 1 << (i % 8)
            data = bytes(bits)
        else:
            return frame(bytes([unit, fc | 0x80, 1]))
        return frame(bytes([unit, fc, len(data)]) + data)

    print("ready", flush=True)
    pending = b""
    while True:
        pending += os.read(fd, 256)
        if len(pending) < 8:
            continue
        # A multiple write carries its byte count after the quantity.
        length = 9 + pending[6] if pending[1] in (15, 16) else 8
        if len(pending) < length:
            continue
        req, pending = pending[:length], pending[length:]
        if crc16(req[:-2]) != int.from_bytes(req[-2:], "little") or req[0] != 1:
            pending = b""
            continue
        reply = answer(req)
        start = time.monotonic()
        for i, b in enumerate(reply):
            # Each byte leaves when the line would have carried the ones before it.
            delay = start + i * byte_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            os.write(fd, bytes([b]))


def main():
    kind, target, *rest = sys.argv[1:]
    if kind == "tcp-server":
        tcp_server(int(target), int(rest[0]) if rest else 10)
    elif kind == "rtu-server":
        rtu_server(target, int(rest[0]) if rest else 10)
    elif kind == "paced-rtu-server":
        paced_rtu_server(target, int(rest[0]), rest[1])
    elif kind == "raw-tcp-server":
        raw_tcp_server(int(target), rest[0])
    elif kind == "load":
        load(int(target), int(rest[0]), float(rest[1]))
    elif kind == "tcp-client":
        from pymodbus.client import ModbusTcpClient
        client = ModbusTcpClient("127.0.0.1", port=int(target), timeout=2, retries=0)
        client.connect()
        run_ops(client, rest)
        client.close()
    elif kind == "rtu-client":
        from pymodbus.client import ModbusSerialClient
        client = ModbusSerialClient(target, baudrate=9600, timeout=1, retries=0)
        client.connect()
        run_ops(client, rest)
        client.close()
    else:
        raise SystemExit("unknown peer " + kind)


if __name__ == "__main__":
    main()
