#!/usr/bin/env python3
"""Writes the key script of the scripted session that sim_test.py replays:
a run in which the ship stands still until its lives are gone, then a run
in which a simple look-ahead pilot dodges the rocks until the time is up.
The pilot plays on the independent model (rocks do not depend on the ship,
so the model's rocks are the game's rocks).

    make_session_script.py SEED > scripts/two_runs.txt
"""
import copy
import sys

import game_model as g

MOVES = [0, g.KEY_BITS["left"], g.KEY_BITS["right"], g.KEY_BITS["up"], g.KEY_BITS["down"],
         g.KEY_BITS["left"] | g.KEY_BITS["up"], g.KEY_BITS["left"] | g.KEY_BITS["down"],
         g.KEY_BITS["right"] | g.KEY_BITS["up"], g.KEY_BITS["right"] | g.KEY_BITS["down"]]
NAMES = {bit: name for name, bit in g.KEY_BITS.items()}
HORIZON = 12
REPLAN = 3


def key_text(keys):
    names = [NAMES[bit] for bit in sorted(NAMES) if keys & bit]
    return ",".join(names) if names else "-"


def choose(model):
    """The move whose path keeps the ship farthest from every rock."""
    rocks = [(r["x"], r["y"], r["vx"], r["vy"]) for r in model.rocks if r["status"] != g.FREE]
    best, best_score = 0, None
    for move in MOVES:
        probe = copy.deepcopy(model.ship)
        trial = g.Model.__new__(g.Model)
        trial.ship, trial.held = probe, move
        nearest = 1e9
        for step in range(1, HORIZON + 1):
            trial.move_ship()
            for x, y, vx, vy in rocks:
                dx = probe["x"] - (x + vx * step)
                dy = probe["y"] - (y + vy * step)
                nearest = min(nearest, dx * dx + dy * dy)
        # Stay away from the top, where new rocks appear, and near the middle.
        centre = abs(probe["x"] - 224) * 0.5 + abs(probe["y"] - 380) * 0.5
        score = min(nearest, 4096) - centre - (2000 if probe["y"] < 120 else 0)
        if best_score is None or score > best_score:
            best, best_score = move, score
    return best


def main():
    seed = int(sys.argv[1])
    model = g.Model(seed)
    lines = []
    number = 0

    def run(keys):
        nonlocal number
        number += 1
        if not lines or lines[-1][1] != keys:
            lines.append((number, keys))
        model.sample(keys)
        model.step()

    run(0)                                  # loading
    run(g.KEY_BITS["enter"])                # title: start
    while model.state != g.LIVES_GONE:      # run 1: stand still
        run(0)
    for _ in range(30):
        run(0)
    run(g.KEY_BITS["enter"])                # back to the title
    for _ in range(10):
        run(0)
    run(g.KEY_BITS["space"])                # run 2
    keys = 0
    while model.state in (g.NEW_RUN, g.PLAYING):
        if model.state == g.PLAYING and model.frame % REPLAN == 0:
            keys = choose(model)
        run(keys)
    for _ in range(20):
        run(0)
    run(g.KEY_BITS["escape"])
    print("# seed %d: run 1 stands still, run 2 dodges; ends with Escape" % seed)
    print("# ended in state %d, lives %d, graze %d" % (
        model.state, model.ship["lives"], model.ship["graze_score"]), file=sys.stderr)
    for number, keys in lines:
        print(number, key_text(keys))


if __name__ == "__main__":
    main()
