#!/usr/bin/env python3
"""A small independent model of Torvalen's game flow, ship, rocks and music
fade, written in plain Python from the game's rules (not from its code).

It reads the same key script as torvalen-sim, or a replay the game kept,
and prints the trace that torvalen-sim --trace --rocks is expected to write,
so the two can be compared line by line.

    game_model.py --seed N --input FILE [--frames N]
    game_model.py --replay FILE [--frames N]
"""
import argparse
import struct
import sys
import zlib

KEY_BITS = {"left": 0x01, "up": 0x02, "right": 0x04, "down": 0x08,
            "slow": 0x10, "enter": 0x20, "space": 0x40, "escape": 0x80}
LOADING, TITLE, NEW_RUN, PLAYING, TIME_UP, LIVES_GONE = range(6)
INVULNERABLE, NORMAL, EXPLODING = range(3)
FREE, LIVE, GRAZED = range(3)


def f32(value):
    """Round a Python float (a double) to the nearest 32-bit float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


class MersenneTwister:
    def __init__(self, seed):
        self.state = [seed & 0xFFFFFFFF]
        for i in range(1, 624):
            previous = self.state[-1]
            self.state.append((1812433253 * (previous ^ (previous >> 30)) + i) & 0xFFFFFFFF)
        self.index = 624

    def next32(self):
        if self.index >= 624:
            mt = self.state
            for i in range(624):
                y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7FFFFFFF)
                mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.state[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y

    def up_to(self, n):
        return (self.next32() * (n + 1)) >> 32

    @classmethod
    def from_state(cls, words, index):
        generator = cls(0)
        generator.state = list(words)
        generator.index = index
        return generator


class Model:
    def __init__(self, seed):
        self.random = MersenneTwister(seed)
        self.held = 0
        self.pressed = 0
        self.state = LOADING
        self.frame = 0
        self.ship = dict(x=0.0, y=0.0, speed=0.0, state=0, timer=0, facing=0, lives=0,
                         time_score=0, graze_score=0)
        self.rocks = [dict(status=FREE, x=0.0, y=0.0, vx=0.0, vy=0.0, angle=0.0)
                      for _ in range(64)]
        self.fade = 500

    def sample(self, keys):
        self.pressed = keys & ~self.held & 0xFF
        self.held = keys

    def confirm(self):
        return self.pressed & (KEY_BITS["enter"] | KEY_BITS["space"]) != 0

    def step(self):
        """One game step; False ends the program."""
        if self.state == LOADING:
            self.state = TITLE
        elif self.state == TITLE:
            if self.confirm():
                self.state = NEW_RUN
        elif self.state == NEW_RUN:
            self.ship.update(x=224.0, y=400.0, speed=4.0, state=NORMAL, timer=0, facing=0,
                             lives=3, time_score=0, graze_score=0)
            for rock in self.rocks:
                rock.update(status=FREE, x=0.0, y=0.0, vx=0.0, vy=0.0, angle=0.0)
            self.fade = 500
            self.frame = 0
            self.state = PLAYING
        elif self.state == PLAYING:
            self.play()
        elif self.state in (TIME_UP, LIVES_GONE):
            if self.state == LIVES_GONE:
                self.ship_state_step()
            self.fade = max(self.fade - 1, 0)
            if self.confirm():
                self.state = TITLE
        return True

    def play(self):
        ship = self.ship
        ship["time_score"] += 50
        self.frame += 1
        if self.frame > 10800:
            self.state = TIME_UP
        if self.frame % 30 == 0 and self.frame < 10620:
            self.spawn()
        self.move_ship()
        self.move_rocks()
        self.contacts()
        self.ship_state_step()

    def spawn(self):
        for _ in range(5):
            free = [rock for rock in self.rocks if rock["status"] == FREE]
            if not free:
                continue
            rock = free[0]
            rock["status"] = LIVE
            rock["x"] = f32(self.random.up_to(36800) / 100 + 16)
            rock["y"] = f32(self.random.up_to(4000) / 100 - 50)
            rock["vx"] = f32(self.random.up_to(40) / 10 - 2)
            rock["vy"] = f32(self.random.up_to(20) / 10 + 2)
            rock["angle"] = f32(self.random.up_to(10) / 100)

    def move_ship(self):
        ship, held = self.ship, self.held
        dx = dy = ship["speed"]
        if held & KEY_BITS["left"]:
            ship["facing"], dx = -1, -dx
        elif held & KEY_BITS["right"]:
            ship["facing"] = 1
        else:
            ship["facing"], dx = 0, 0.0
        if held & KEY_BITS["up"]:
            dy = -dy
        elif not held & KEY_BITS["down"]:
            dy = 0.0
        if dx != 0 and dy != 0:
            half_root_two = f32(0.70710677)
            dx, dy = f32(dx * half_root_two), f32(dy * half_root_two)
        if held & KEY_BITS["slow"]:
            dx, dy = f32(dx / 2), f32(dy / 2)
        ship["x"] = min(max(f32(ship["x"] + dx), 40.0), 408.0)
        ship["y"] = min(max(f32(ship["y"] + dy), 24.0), 456.0)
        ship["timer"] += 1

    def move_rocks(self):
        spin = f32(0.05)
        for rock in self.rocks:
            if rock["status"] == FREE:
                continue
            rock["x"] = f32(rock["x"] + rock["vx"])
            rock["y"] = f32(rock["y"] + rock["vy"])
            rock["angle"] = f32(rock["angle"] + spin)
            if not (-48 <= rock["x"] <= 464 and -56 <= rock["y"] <= 536):
                rock["status"] = FREE

    def contacts(self):
        ship = self.ship
        for rock in self.rocks:
            if ship["state"] != NORMAL or rock["status"] == FREE:
                continue
            dy = f32(ship["y"] - rock["y"])
            dx = f32(ship["x"] - rock["x"])
            distance_squared = f32(f32(dy * dy) + f32(dx * dx))
            if distance_squared < 256:
                ship.update(lives=ship["lives"] - 1, timer=0, state=EXPLODING)
            elif distance_squared < 1024 and rock["status"] != GRAZED:
                ship["graze_score"] += 250
                rock["status"] = GRAZED

    def ship_state_step(self):
        """The state changes that drawing the ship makes."""
        ship = self.ship
        if ship["state"] == INVULNERABLE:
            if ship["timer"] % 6 != 0 and ship["timer"] > 180:
                ship.update(state=NORMAL, timer=0)
        elif ship["state"] == EXPLODING:
            if ship["timer"] >= 24:
                ship.update(state=INVULNERABLE, timer=0)
            if ship["timer"] > 10 and ship["lives"] <= 0:
                self.state = LIVES_GONE

    def trace(self, number):
        ship = self.ship
        flying = [(slot, rock) for slot, rock in enumerate(self.rocks) if rock["status"] != FREE]
        lines = ["%d,%d,%d,%.9g,%.9g,%d,%d,%d,%d,%d,%d,%d,%d" % (
            number, self.state, self.frame, ship["x"], ship["y"], ship["state"], ship["timer"],
            ship["facing"], ship["lives"], ship["time_score"], ship["graze_score"], self.fade,
            len(flying))]
        for slot, rock in flying:
            lines.append("R,%d,%d,%d,%.9g,%.9g,%.9g,%.9g,%.9g" % (
                number, slot, rock["status"], rock["x"], rock["y"], rock["vx"], rock["vy"],
                rock["angle"]))
        return lines


def read_script(path):
    script = {}
    with open(path) as lines:
        for line in lines:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            number, keys = line.split()
            bits = 0
            if keys != "-":
                for name in keys.split(","):
                    bits |= KEY_BITS[name]
            script[int(number)] = bits
    return script


class BadReplay(ValueError):
    pass


def read_replay(data):
    """The fields of a replay file's bytes, checked as the game checks them
    (docs/replay.md); BadReplay names the first fault."""
    def need(condition, fault):
        if not condition:
            raise BadReplay(fault)

    need(data[:8] == b"\x89TVR\r\n\x1a\n", "not a replay")
    need(len(data) >= 2532, "too short")
    need(len(data) <= 2521 + 32 + 4 + 3 * 10803 + 4, "too long")
    version, = struct.unpack_from("<H", data, 8)
    need(version <= 1, "newer format")
    need(zlib.crc32(data[:-4]) == struct.unpack_from("<I", data, len(data) - 4)[0], "damaged")
    need(version == 1, "format 0")
    ending, previous, scroll, index, score, frames = struct.unpack_from("<BBHHII", data, 10)
    words = struct.unpack_from("<624I", data, 24)
    length = data[2520]
    game_version = data[2521:2521 + length]
    need(ending in (TIME_UP, LIVES_GONE) and scroll <= 896 and index <= 624 and score < 2 ** 31
         and 3 <= frames <= 10803, "field out of range")
    need(1 <= length <= 32 and 2521 + length + 4 <= len(data) - 4
         and all(0x20 <= c <= 0x7E for c in game_version), "bad game version")
    position = 2521 + length
    runs, = struct.unpack_from("<I", data, position)
    position += 4
    need(1 <= runs <= frames, "run count")
    keys = bytearray()
    end = len(data) - 4
    for run in range(runs):
        need(position < end, "runs cut off")
        value = data[position]
        position += 1
        count, shift = 0, 0
        while True:
            need(position < end and shift <= 14, "run length cut off")
            group = data[position]
            position += 1
            count |= (group & 0x7F) << shift
            if not group & 0x80:
                need(group != 0 or shift == 0, "run length not in its shortest form")
                break
            shift += 7
        need(count >= 1 and len(keys) + count <= frames, "run length")
        need(run == 0 or value != keys[-1], "two runs of the same keys")
        keys += bytes([value]) * count
    need(len(keys) == frames, "runs do not make up the frames")
    need(position == end, "bytes after the runs")
    return dict(ending=ending, previous_keys=previous, scroll_offset=scroll, index=index,
                words=words, score=score, frames=frames, keys=bytes(keys),
                game_version=game_version.decode("ascii"))


def replay_lines(replay, frames=0):
    """The trace of torvalen-sim --replay --rocks: pass 1 loads, then the
    replay's keys one per pass from the state its run started in, then no key
    until pass `frames` (0: the replay's last pass)."""
    model = Model(0)
    model.random = MersenneTwister.from_state(replay["words"], replay["index"])
    last = frames or replay["frames"] + 1
    lines = []
    for number in range(1, last + 1):
        keys = replay["keys"][number - 2] if 2 <= number <= replay["frames"] + 1 else 0
        model.sample(keys)
        model.step()
        lines.extend(model.trace(number))
        if number == 1:
            model.held = replay["previous_keys"]
        if model.pressed & KEY_BITS["escape"]:
            break
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int)
    parser.add_argument("--input")
    parser.add_argument("--replay")
    parser.add_argument("--frames", type=int, default=0)
    options = parser.parse_args()
    out = sys.stdout
    if options.replay:
        with open(options.replay, "rb") as replay:
            lines = replay_lines(read_replay(replay.read()), options.frames)
        out.write("\n".join(lines) + "\n")
        return
    if options.seed is None or options.input is None:
        parser.error("--seed and --input, or --replay")
    script = read_script(options.input)
    model = Model(options.seed)
    keys = 0
    number = 0
    while options.frames == 0 or number < options.frames:
        number += 1
        keys = script.get(number, keys)
        model.sample(keys)
        model.step()
        out.write("\n".join(model.trace(number)) + "\n")
        if model.pressed & KEY_BITS["escape"]:
            break


if __name__ == "__main__":
    main()
