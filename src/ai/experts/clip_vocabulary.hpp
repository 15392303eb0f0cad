// The zero-shot vocabulary used when <app data>/models/embeddings/
// general_tags.txt is missing or gives no tags: 359 general tags.
#pragma once
#include <string_view>

namespace lumora::ai::experts {

// Holds the fallback tag list as a single block of text in the line format that parse_general_tags
// reads, rather than as an array of strings. The four opening lines start with "#", so that parser
// skips them and the first tag it gives is "person". The text is a compile-time constant with
// static storage, so views into it stay valid for the whole run of the program. The tags become
// the vocabulary that the text tower embeds while the expert loads, so a longer list adds work at
// load time and to the scoring of each image.
inline constexpr std::string_view BUILTIN_GENERAL_TAGS =
    "# General tags the embedding model scores every image against, one per line.\n"
    "# Lines starting with # are ignored.\n"
    "# A general_tags.txt in the embeddings component folder replaces this list.\n"
    "# Tags are used as written: letter case and spaces are kept.\n"
    "person\nportrait\nface\nwoman\nman\nchild\nbaby\ncouple\ngroup of people\ncrowd\nselfie\nhands\neyes\n"
    "full body figure\nsilhouette\nillustration\ndigital painting\noil painting\nwatercolor painting\n"
    "ink drawing\npencil sketch\nline art\ncomic\nmanga\nanime style\npixel art\n3d render\nconcept art\n"
    "character design\ncharcoal drawing\npastel drawing\nabstract art\ncollage\ngraffiti\nsculpture\n"
    "vector art\nlow poly\nisometric art\nstoryboard\nfigure drawing\nstill life\nimpressionist painting\n"
    "surreal art\nfantasy art\nsci-fi art\nhorror art\npop art\nminimalist art\ncartoon\nchibi\ncaricature\n"
    "tattoo design\nlogo\ntypography\nposter design\nui design\nweb design\napp interface\nicon set\n"
    "branding\npackaging design\ninfographic\nchart\ndiagram\nblueprint\nfloor plan\nmap\nbusiness card\n"
    "book cover\nalbum cover\nmagazine layout\npresentation slide\nmood board\ncolor palette\npattern design\n"
    "fashion design\ninterior design\narchitecture rendering\nproduct design\nindustrial design\n"
    "font specimen\nphotograph\nblack and white\nfilm photo\nmacro photo\naerial photo\nlong exposure\nbokeh\n"
    "studio photo\nstreet photography\ndocumentary photo\nnight photography\nunderwater photo\npanorama\n"
    "double exposure\nscreenshot\nscanned document\nmeme\nphoto collage\nlandscape\nseascape\nmountain\n"
    "forest\ndesert\nbeach\nocean\nlake\nriver\nwaterfall\nsky\nclouds\nsunset\nsunrise\nnight sky\nstars\n"
    "moon\nrain\nsnow\nfog\ncity\ncityscape\nstreet\nalley\nbuilding\nskyscraper\nbridge\nruins\ncastle\n"
    "church\ntemple\ninterior room\nbedroom\nkitchen\nliving room\noffice\ncafe\nrestaurant\ngarden\npark\n"
    "farm\nfield\nroad\nhighway\nrailway\nharbor\nlighthouse\nvillage\nmarket\ncar\nmotorcycle\nbicycle\n"
    "truck\nairplane\nhelicopter\nboat\nship\ntrain\nspaceship\nrobot\nweapon\nsword\ngun\narmor\nfood\n"
    "dessert\ncake\nfruit\nvegetables\ncoffee\nwine\ndrink\nflower\nplant\ntree\nleaf\nmushroom\nbook\n"
    "candle\nlamp\nfurniture\nchair\ntable\nclock\nmirror\nwindow\ndoor\nstairs\njewelry\nwatch\nglasses\n"
    "hat\nshoes\ndress\nsuit\nclothing\nfabric\nmusical instrument\nguitar\npiano\nviolin\ndrum\ncamera\n"
    "computer\nlaptop\nphone\nkeyboard\nheadphones\ngame controller\ntoy\ndoll\nstatue\nmask\numbrella\n"
    "backpack\ntool\nmachine\ngears\ncircuit board\nmoney\nchess\nanimal\ncat\ndog\nhorse\nbird\nowl\neagle\n"
    "fish\nshark\nwhale\ndolphin\nsnake\nlizard\ndragon\ndinosaur\nwolf\nfox\nbear\nlion\ntiger\ndeer\n"
    "rabbit\nmouse\nsquirrel\nelephant\ngiraffe\nmonkey\ncow\nsheep\npig\nchicken\nduck\nfrog\nturtle\n"
    "insect\nbutterfly\nbee\nspider\noctopus\ncrab\njellyfish\nknight\nwizard\nwitch\nelf\nfairy\nangel\n"
    "demon\nghost\nmonster\nzombie\nvampire\nskeleton\nskull\nalien\nmermaid\nsamurai\nninja\npirate\nviking\n"
    "cowboy\nastronaut\nsoldier\nsuperhero\nprincess\nking\nqueen\nclown\ncolorful\nmonochrome\n"
    "pastel colors\nvibrant colors\ndark moody\nneon\ngolden hour\ndramatic lighting\nsoft lighting\nbacklit\n"
    "high contrast\nminimalist\ndetailed\nsymmetrical\ngeometric\nvintage\nretro\nfuturistic\ncyberpunk\n"
    "steampunk\ngothic\nromantic\ncozy\neerie\ndreamy\nepic\naction scene\nbattle\ndancing\nrunning\nflying\n"
    "swimming\nsleeping\nreading\ncooking\nsports\nmusic performance\nwedding\nparty\nchristmas\nhalloween\n"
    "winter\nspring\nsummer\nautumn\nfire\nexplosion\nsmoke\nwater splash\nlightning\nmagic effect\nglowing\n"
    "reflection\nshadow\ntexture\nwood texture\nmetal texture\nstone texture\nglass\ncrystal\ngold\nmarble\n"
    "rust\nanatomy reference\npose reference\nhand reference\nexpression sheet\nturnaround sheet\ntutorial\n"
    "before and after\nwork in progress\n";

}  // namespace lumora::ai::experts
