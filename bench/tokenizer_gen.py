#!/usr/bin/python3
"""Writes a byte-level BPE tokenizer.json with 50,000 merges and 100,000
captions made of its words: tokenizer_gen.py <folder>. Deterministic."""
import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
from make_models import byte_level_map  # noqa: E402

MERGES = 50000
CAPTIONS = 100000


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(41)
    table = byte_level_map()
    space = table[ord(" ")]
    syllables = [a + b for a in "bcdfghklmnprstvwz" for b in "aeiou"] + list("aeiouy")
    vocab = {"<s>": 0, "<pad>": 1, "</s>": 2, "<unk>": 3}
    for b in range(256):
        vocab.setdefault(table[b], len(vocab))
    merges, seen, words = [], set(), []
    while len(merges) < MERGES:
        word = "".join(rng.choice(syllables) for _ in range(rng.randint(1, 4)))
        spelled = space + word
        if spelled in seen:
            continue
        seen.add(spelled)
        words.append(word)
        for k in range(2, len(spelled) + 1):
            pair = (spelled[:k - 1], spelled[k - 1])
            if spelled[:k] in vocab:
                continue
            merges.append(pair)
            vocab[spelled[:k]] = len(vocab)
            if len(merges) == MERGES:
                break
    doc = {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for i, t in enumerate(["<s>", "<pad>", "</s>", "<unk>"])],
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
        "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0],
                           "trim_offsets": True, "add_prefix_space": False},
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                  "vocab": vocab, "merges": [[a, b] for a, b in merges]},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)
    with open(os.path.join(folder, "captions.txt"), "w", encoding="utf-8") as f:
        for _ in range(CAPTIONS):
            n = rng.randint(6, 18)
            parts = [rng.choice(words) for _ in range(n)]
            parts[0] = parts[0].capitalize()
            f.write(" ".join(parts) + rng.choice([".", ",", "!", " 42.", "'s view."]) + "\n")


if __name__ == "__main__":
    main()
