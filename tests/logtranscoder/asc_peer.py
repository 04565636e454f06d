"""Reads and writes ASC logs with python-can for the log transcoder's compatibility tests.

read <file>   prints each message as "time channel id extended rx dlc data", then the start date
write <file>  writes a fixed set of messages (with a remote and an error frame) as python-can does
"""
import datetime
import sys

import can


def read(path):
    reader = can.ASCReader(path)
    for m in reader:
        print("%.6f %d %X %d %d %d %s" % (m.timestamp, m.channel, m.arbitration_id, m.is_extended_id,
                                          m.is_rx, m.dlc, m.data.hex().upper() or "-"))
    start = can.ASCReader._datetime_to_timestamp(reader.date)
    print("start", datetime.datetime.fromtimestamp(start).strftime("%Y-%m-%d %H:%M:%S"))


def write(path):
    writer = can.ASCWriter(path)
    messages = [
        can.Message(timestamp=100.0, arbitration_id=0x7E8, is_extended_id=False, data=[2, 0x41, 0],
                    channel=0, is_rx=True),
        can.Message(timestamp=100.123456, arbitration_id=0x18DAF110, is_extended_id=True,
                    data=[1, 2, 3, 4, 5, 6, 7, 0xFF], channel=1, is_rx=False),
        can.Message(timestamp=100.2, arbitration_id=0x7DF, is_extended_id=False, is_remote_frame=True,
                    dlc=8, channel=0),
        can.Message(timestamp=100.3, is_error_frame=True, channel=0),
        can.Message(timestamp=100.5, arbitration_id=0x123, is_extended_id=False, data=[], channel=2,
                    is_rx=True),
    ]
    for m in messages:
        writer.on_message_received(m)
    writer.stop()


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2])
