#!/usr/bin/python3
"""Makes the fidelity corpus: one .eml (multipart/related) per HTML source in sources/.

Template placeholders (Handlebars, Twig) are filled with the sample values below; every
picture the mail names by a remote or relative address is replaced by one made here at
the size the mail declares, alternately inline by cid: (a related part) and as a data:
URI, and in turn PNG, JPEG and GIF, so that every format reaches the converter both ways.
The output is deterministic.

    make_corpus.py [OUTDIR]        (default: corpus/ beside this script)
"""
import base64
import email.policy
import hashlib
import html
import io
import os
import re
import sys
from email.message import EmailMessage
from email.utils import format_datetime
from datetime import datetime, timezone

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))

# A long address of the kind transactional mails carry (activation and tracking links):
# it has no break opportunity, so a renderer must break it anywhere or overflow.
LONG_URL = ("https://accounts.example.com/activate/confirm?token="
            + hashlib.sha256(b"fidelity").hexdigest() * 3
            + "&utm_source=transactional&utm_medium=email&utm_campaign=account_activation_2026"
            "&redirect=https%3A%2F%2Fshop.example.com%2Fmypage%2Fwelcome%3Fref%3Dmail")

SAMPLE = {
    # Handlebars (SendGrid dynamic templates)
    "total": "$54.00", "name": "Jane Doe", "address01": "1234 S. Broadway Ave",
    "address02": "Unit 2", "city": "Denver", "state": "CO", "zip": "80211",
    "this.text": "Merriweather T-shirt", "this.price": "$24.00",
    "article": "Mailbox providers tighten their sender rules in February",
    "header": "Please confirm your email address",
    "text": "Thanks for signing up! Before you can sign in, confirm that this address belongs to you. "
            "The link is valid for 48 hours: " + "https://app.example.com/verify/" + "0123456789abcdef" * 8,
    "c2a_link": "https://app.example.com/verify/" + "0123456789abcdef" * 8,
    "c2a_button": "Confirm email address",
    # Twig (EC-CUBE)
    "url('homepage')": "https://shop.example.com/",
    "BaseInfo.shop_name": "EC-CUBE SHOP 東京本店",
    "BaseInfo.email02": "info@shop.example.com",
    "Customer.name01": "山田", "Customer.name02": "太郎",
    "Shipping.name01": "山田", "Shipping.name02": "太郎",
    "Shipping.kana01": "ヤマダ", "Shipping.kana02": "タロウ",
    "Shipping.company_name": "株式会社サンプル",
    "Shipping.postal_code": "530-0001", "Shipping.Pref.name": "大阪府",
    "Shipping.addr01": "大阪市北区梅田", "Shipping.addr02": "1-2-3 サンプルビル 4F",
    "Shipping.phone_number": "06-1234-5678",
    "Shipping.shipping_delivery_date": "2026/12/18", "Shipping.shipping_delivery_time": "午前中",
    "OrderItem.product_code": "cube-01", "OrderItem.product_name": "彩のジェラートCUBE",
    "OrderItem.classcategory_name1": "チョコ", "OrderItem.classcategory_name2": "16mm × 16mm",
    "OrderItem.quantity": "2", "OrderItem.total_price": "￥1,320",
    "Order.name01": "山田", "Order.name02": "太郎", "Order.kana01": "ヤマダ", "Order.kana02": "タロウ",
    "Order.create_date": "2026/12/16 18:30:12", "Order.order_no": "20261216-000123",
    "Order.payment_total": "￥3,520", "Order.payment_method": "代金引換", "Order.usePoint": "120",
    "Order.message": "ギフト包装をお願いします。", "Order.subtotal": "￥2,640", "Order.tax": "￥240",
    "Order.charge": "￥330", "Order.delivery_fee_total": "￥550", "Order.discount": "￥0",
    "Order.company_name": "株式会社サンプル", "Order.postal_code": "530-0001", "Order.Pref.name": "大阪府",
    "Order.addr01": "大阪市北区梅田", "Order.addr02": "1-2-3 サンプルビル 4F", "Order.phone_number": "06-1234-5678",
    "Order.email": "taro.yamada@example.jp", "loop.index": "1",
    "Shipping.shipping_delivery_name": "サンプル宅配便",
    "url('mypage')": "https://shop.example.com/mypage/login?redirect=%2Fmypage%2Fchange&session=" + "9f8e7d6c5b4a" * 6,
    "data.name01": "山田", "data.name02": "花子", "data.kana01": "ヤマダ", "data.kana02": "ハナコ",
    "data.postal_code": "100-0005", "data.pref": "東京都", "data.addr01": "千代田区丸の内",
    "data.addr02": "1-1-1", "data.phone_number": "03-1234-5678", "data.email": "hanako@example.jp",
    "data.contents|nl2br": "商品の在庫について教えてください。入荷予定はいつ頃でしょうか。",
    "eventName": "会員情報変更", "date()|date_sec": "2026/12/16 18:45:02", "ipAddress": "203.0.113.45",
    "userAgent": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",
    "Order.complete_mail_message": "またのご利用をお待ちしております。",
    "activateUrl": LONG_URL,
}


def fill(expr):
    expr = expr.strip()
    if expr in SAMPLE:
        return SAMPLE[expr]
    # A filtered or conditional Twig expression: use its first variable.
    for name in re.findall(r"[A-Za-z_][\w.]*(?:\('[^']*'\))?", expr):
        if name in SAMPLE:
            return SAMPLE[name]
    return expr


def render_template(text):
    """Fills the subset of Handlebars and Twig that the sources use: the first branch of
    an if, a loop body twice, every expression from SAMPLE."""
    text = re.sub(r"\{#.*?#\}\n?", "", text, flags=re.S)  # Twig comments
    # Handlebars if / else if / else: keep the first branch.
    def hb_if(m):
        return re.split(r"\{\{else(?: if [^}]*)?\}\}", m.group(1))[0]
    while re.search(r"\{\{#if [^}]*\}\}", text):
        text = re.sub(r"\{\{#if [^}]*\}\}((?:(?!\{\{#if ).)*?)\{\{/if\}\}", hb_if, text, flags=re.S)
    text = re.sub(r"\{\{#each [^}]*\}\}(.*?)\{\{/each\}\}", lambda m: m.group(1) * 2, text, flags=re.S)
    # Twig blocks nest (a loop in a loop, an if in a loop): expand the innermost first.
    block = re.compile(r"\{%\s*(for|if)\b[^%]*%\}((?:(?!\{%\s*(?:for|if)\b).)*?)\{%\s*end(?:for|if)\s*%\}", re.S)
    while block.search(text):
        text = block.sub(lambda m: m.group(2) * 2 if m.group(1) == "for"
                         else re.split(r"\{%\s*else(?:if\b[^%]*)?\s*%\}", m.group(2))[0], text)
    text = re.sub(r"\{\{\{(.*?)\}\}\}", lambda m: html.escape(fill(m.group(1)), quote=True), text)
    return re.sub(r"\{\{(.*?)\}\}", lambda m: html.escape(fill(m.group(1)), quote=True), text)


FORMATS = [("png", "image/png", "PNG"), ("jpeg", "image/jpeg", "JPEG"), ("gif", "image/gif", "GIF")]


def make_picture(width, height, seed, fmt):
    """A picture with structure (gradient, bars, a frame, a diagonal) so that a missing or
    misplaced one shows in the page comparison."""
    width = max(1, min(width, 1200))
    height = max(1, min(height, 1200))
    h = hashlib.sha256(seed.encode()).digest()
    c1 = (h[0], h[1], h[2])
    c2 = (h[3], h[4], h[5])
    img = Image.new("RGB", (width, height))
    draw = ImageDraw.Draw(img)
    for x in range(width):
        t = x / max(1, width - 1)
        draw.line([(x, 0), (x, height)], fill=tuple(int(a + (b - a) * t) for a, b in zip(c1, c2)))
    if width > 8 and height > 8:
        step = max(4, width // 8)
        for i, x in enumerate(range(0, width, step)):
            if i % 2:
                draw.rectangle([x, height // 3, x + step // 2, 2 * height // 3], fill=(255 - c1[0], 255 - c1[1], 255 - c1[2]))
        draw.rectangle([0, 0, width - 1, height - 1], outline=(0, 0, 0), width=max(1, min(width, height) // 40))
        draw.line([(0, 0), (width - 1, height - 1)], fill=(255, 255, 255), width=max(1, min(width, height) // 60))
    out = io.BytesIO()
    if fmt == "GIF":
        img.convert("P", palette=Image.ADAPTIVE, colors=64).save(out, "GIF")
    elif fmt == "JPEG":
        img.save(out, "JPEG", quality=75)
    else:
        img.save(out, "PNG", optimize=True)
    return out.getvalue()


def int_attr(tag, name):
    m = re.search(r'\b%s\s*=\s*["\']?\s*(\d+)' % name, tag, re.I)
    return int(m.group(1)) if m else None


def style_px(tag, prop):
    m = re.search(r'[";\s]%s\s*:\s*(\d+)px' % prop, tag, re.I)
    return int(m.group(1)) if m else None


def placeholder_size(url):
    # via.placeholder.com/200x50, placehold.it/270, placehold.it/600x230/222222/666666
    m = re.search(r"placehold[^/]*/(\d+)(?:x(\d+))?", url)
    if m:
        w = int(m.group(1))
        return w, int(m.group(2) or w)
    return None


def picture_size(tag, url):
    w = int_attr(tag, "width") or style_px(tag, "width")
    h = int_attr(tag, "height") or style_px(tag, "height")
    ph = placeholder_size(url)
    if ph:
        # The placeholder's own size, scaled to the declared width.
        pw, phh = ph
        if w and not h:
            h = max(1, round(w * phh / pw))
        w = w or pw
        h = h or phh
    if w and not h:
        h = max(1, w // 2) if w >= 100 else w
    if h and not w:
        w = h
    return w or 600, h or 240


def needs_replacing(url):
    url = url.strip()
    return bool(url) and not url.startswith(("cid:", "data:", "#")) and not url.startswith("{{")


class Pictures:
    """Hands out made pictures, alternating format and cid:/data: per message."""

    def __init__(self, stem):
        self.stem = stem
        self.count = 0
        self.parts = []  # (cid, mime, bytes, filename)

    def replace(self, tag, url, kind):
        i = self.count
        self.count += 1
        ext, mime, fmt = FORMATS[i % 3]
        w, h = picture_size(tag, url) if kind == "img" else (600, 230)
        if kind == "background":
            ph = placeholder_size(url)
            if ph:
                w, h = ph
        data = make_picture(w, h, "%s-%d" % (self.stem, i), fmt)
        # Each run of three (PNG, JPEG, GIF) goes one way, the next run the other, so
        # every format arrives both ways; the first run's way differs between messages.
        offset = hashlib.sha256(self.stem.encode()).digest()[0]
        if (i // 3 + offset) % 2 == 0:
            cid = "pic%d.%s@fidelity.example" % (i, self.stem)
            self.parts.append((cid, mime, data, "pic%d.%s" % (i, ext)))
            return "cid:" + cid
        return "data:%s;base64,%s" % (mime, base64.b64encode(data).decode())


def replace_pictures(text, pics):
    def img(m):
        tag = m.group(0)
        def src(sm):
            url = html.unescape(sm.group(2))
            if not needs_replacing(url):
                return sm.group(0)
            return '%s"%s"' % (sm.group(1), pics.replace(tag, url, "img"))
        return re.sub(r'(\bsrc\s*=\s*)"([^"]*)"', src, tag, count=1, flags=re.I)
    text = re.sub(r"<img\b[^>]*>", img, text, flags=re.I | re.S)

    def background(m):
        url = html.unescape(m.group(2))
        if not needs_replacing(url):
            return m.group(0)
        return '%s"%s"' % (m.group(1), pics.replace(m.group(0), url, "background"))
    text = re.sub(r'(\bbackground\s*=\s*)"([^"]*)"', background, text, flags=re.I)

    def css_url(m):
        url = m.group(2).strip("'\"")
        if not needs_replacing(url) or url.endswith((".woff", ".woff2", ".ttf", ".css")):
            return m.group(0)
        return "%s(%s)" % (m.group(1), pics.replace("", url, "background"))
    return re.sub(r"(background(?:-image)?\s*:[^;\"]*?url)\(([^)]*)\)", css_url, text, flags=re.I)


def title_of(text, fallback):
    m = re.search(r"<title>(.*?)</title>", text, re.I | re.S)
    t = html.unescape(m.group(1)).strip() if m else ""
    return t or fallback


def make_eml(path):
    stem = os.path.basename(path).split(".")[0]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = render_template(text)
    pics = Pictures(stem)
    text = replace_pictures(text, pics)

    msg = EmailMessage(policy=email.policy.SMTP)
    msg["From"] = "Fidelity Bench <bench@fidelity.example>"
    msg["To"] = "Reader <reader@fidelity.example>"
    msg["Subject"] = title_of(text, stem.replace("-", " "))
    msg["Date"] = format_datetime(datetime(2026, 12, 16, 9, 30, tzinfo=timezone.utc))
    msg["Message-ID"] = "<%s@fidelity.example>" % stem
    msg.set_content(text, subtype="html", charset="utf-8", cte="base64")
    if pics.parts:
        msg.make_related()
        for cid, mime, data, name in pics.parts:
            maintype, subtype = mime.split("/")
            msg.add_related(data, maintype=maintype, subtype=subtype, cid="<%s>" % cid,
                            filename=name, disposition="inline")
    return stem, msg.as_bytes(), pics.count


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    src = os.path.join(HERE, "sources")
    for name in sorted(os.listdir(src)):
        if not name.endswith((".html", ".twig")):
            continue
        stem, data, count = make_eml(os.path.join(src, name))
        with open(os.path.join(out, stem + ".eml"), "wb") as f:
            f.write(data)
        print("%-40s %3d pictures %8d bytes" % (stem + ".eml", count, len(data)))


if __name__ == "__main__":
    main()
