#!/usr/bin/python3
"""The four runners' component folders for `ai_models runners`, from the
test generator's models with inputs sized like the real ones:
ai_models_gen.py <app data folder>. Writes <folder>/models/{tagger-art,
embeddings,ocr,captions}."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
import make_models as mm  # noqa: E402

# The real tagger's label count.
TAGGER_LABELS = 10861


def main():
    root = os.path.join(sys.argv[1], "models")
    tagger = os.path.join(root, "tagger-art")
    emb = os.path.join(root, "embeddings")
    ocr = os.path.join(root, "ocr")
    cap = os.path.join(root, "captions")
    for d in (tagger, emb, ocr, cap):
        os.makedirs(d, exist_ok=True)

    mm.save(tagger, "model.onnx", mm.tagger_like(labels=TAGGER_LABELS))
    with open(os.path.join(tagger, "selected_tags.csv"), "w") as f:
        f.write("tag_id,name,category,count\n")
        for i in range(TAGGER_LABELS):
            category = 9 if i < 4 else (4 if i % 5 == 0 else 0)
            f.write("%d,tag_%d,%d,%d\n" % (i, i, category, 1000 - i % 1000))

    tok, vocab = mm.clip_tokenizer()
    mm.write_json(emb, "tokenizer.json", tok)
    mm.write_json(emb, "model_config.json", {"imageSize": 384, "dim": mm.CLIP_DIM, "logitScale": 10.0,
                                             "logitBias": -5.0, "maxTextLen": 64, "padTokenId": 0})
    mm.save(emb, "text_model.onnx", mm.clip_text(vocab))
    mm.save(emb, "vision_model.onnx", mm.clip_vision())

    mm.save(ocr, "det.onnx", mm.ocr_det())
    mm.save(ocr, "rec.onnx", mm.ocr_rec())
    with open(os.path.join(ocr, "dict.txt"), "w") as f:
        f.write("r\ng\nb\n")

    tok, vocab = mm.caption_tokenizer()
    mm.write_json(cap, "tokenizer.json", tok)
    dim = len(vocab)
    # maxNewTokens 32 and a decoder that never ends: 32 steps every time.
    mm.write_json(cap, "model_config.json", {"imageSize": 768, "numHeads": 2, "headDim": 2, "decoderStartTokenId": 2,
                                             "eosTokenId": 2, "maxNewTokens": 32, "prompt": "A red square."})
    mm.save(cap, "vision_encoder.onnx", mm.cap_vision(dim))
    mm.save(cap, "embed_tokens.onnx", mm.cap_embed(dim))
    mm.save(cap, "encoder_model.onnx", mm.cap_encoder(dim))
    mm.save(cap, "decoder_model_merged.onnx", mm.cap_decoder(dim, {2: 3, 3: 4, 4: 5, 5: 6, 6: 4}))


if __name__ == "__main__":
    main()
